/*
 * Holds the desktop panel's layout as constant data: the section table, the 72-row control table
 * and the rate-knob geometry switch. Each control row names its owning section by index into
 * sections, so the two tables must stay in step. Rectangles are absolute design units; the editor
 * subtracts the section's origin, so SHARP 12 at (193, 546) in section 4, whose origin is (28,
 * 464), lands at (165, 82). Rows are built in the order listed, which is why each LFO rate knob
 * comes before its sync switch.
 */
#include "editor/panel/PanelTable.h"

namespace panel
{
    namespace
    {
        using R = juce::Rectangle<int>;

        // Tooltip texts of the two CV boxes; the Live note goes with both in every host.
        #define QUILLMAR_LIVE_CV_NOTE " In Ableton Live, enabling either CV source uses the routed input for CV instead of EXT IN audio."
        // Adjacent string literals join at compile time, so each tip ends with the shared Live
        // sentence; the #undef keeps the macro from reaching any other code. The two tips become
        // the alt field of the CV VOICES and CV DELAY choiceBox rows, which that kind reads as a
        // tooltip.
        constexpr const char* cvVoicesTip = "Pitch modulation from the left sidechain channel. Select LFO/CV on a pair and raise its MOD." QUILLMAR_LIVE_CV_NOTE;
        // Same pattern as cvVoicesTip: this tip's own sentences first, then the shared Live
        // sentence.
        constexpr const char* cvDelayTip = "Delay-time modulation from the right sidechain channel. Raise delay MOD 1/2." QUILLMAR_LIVE_CV_NOTE;
        #undef QUILLMAR_LIVE_CV_NOTE

        // Used as the text of the pad-section caption row, the layout shown on the desktop.
        constexpr const char* desktopPadCaption = "KEYS 1-8: TOUCH / SHIFT: LIGHT / DRAG: PRESSURE";
        // Used as the alt of that same caption row; for a caption, alt is the text shown in the
        // tablet layout in place of text.
        constexpr const char* tabletPadCaption = "TOUCH TO PLAY / DRAG UP FOR FULL PRESSURE / L: LATCH";

        // Short aliases for the common kinds keep the rows aligned; the rarer kinds (chart,
        // latchAll, choiceBox, numberBox, tempoLabel, presetMenu) are written as Kind:: in place.
        constexpr auto knob = Kind::knob, sync = Kind::syncSwitch, lever = Kind::lever,
                       selector = Kind::selector, caption = Kind::caption, pad = Kind::pad;
    }

    // The order is the index that every control's section field uses, not the on-screen order:
    // DISTORTION is 0 although it sits at the right, HYPER LFO is 2 (lfoSection), the untitled
    // bottom row is 9 and the header band is 10. Reordering these rows without renumbering the
    // controls would move controls into the wrong frames. An initializer shorter than numSections
    // would leave the trailing entries value-initialized, with null titles.
    const Section sections[numSections] = {
        { "DISTORTION",                     R (928, 96, 284, 200) },
        { "MOD DELAY",                      R (428, 96, 484, 200) },
        { "HYPER LFO",                      R (28, 96, 384, 200) },
        { "CROSS-MODULATION & DRONE HOLDS", R (28, 316, 1184, 128) },
        { "VOICES 1 - 2",                   R (28, 464, 284, 328) },
        { "VOICES 3 - 4",                   R (328, 464, 284, 328) },
        { "VOICES 5 - 6",                   R (628, 464, 284, 328) },
        { "VOICES 7 - 8",                   R (928, 464, 284, 328) },
        { "PRESSURE TOUCH PADS",            R (28, 814, 1184, 206) },
        { "",                               R (28, 1038, 1184, 70) },
        { "",                               R (0, 0, 1240, 56) },
    };

    // kind, section, parameter, text, alt, size, design rectangle, upState
    const Control controls[numControls] = {
        // HYPER LFO: each rate knob is built before its sync switch, A before B
        { knob,        2, "lfofreqa",  "FREQ A",     nullptr, 36, R (158, 162, 90, 74),   false },
        { sync,        2, "lfosynca",  "SYNC A",     nullptr,  0, R (158, 128, 90, 32),   false },
        { knob,        2, "lfofreqb",  "FREQ B",     nullptr, 36, R (280, 162, 90, 74),   false },
        { sync,        2, "lfosyncb",  "SYNC B",     nullptr,  0, R (280, 128, 90, 32),   false },
        { lever,       2, "lfoandor",  "AND",        "OR",     0, R (58, 137, 66, 70),    true },
        { lever,       2, "lfolink",   "LINK",       "OFF",    0, R (58, 216, 66, 70),    true },
        { Kind::chart, 2, nullptr,     nullptr,      nullptr,  0, R (154, 240, 232, 40),  false },
        { caption,     2, nullptr,     "LFO OUTPUT", nullptr,  9, R (154, 280, 232, 14),  false },

        // MOD DELAY
        { knob,  1, "dlymod1",  "MOD 1",    nullptr, 38, R (442, 134, 86, 76),  false },
        { knob,  1, "dlymod2",  "MOD 2",    nullptr, 38, R (537, 134, 86, 76),  false },
        { knob,  1, "dlytime1", "TIME 1",   nullptr, 38, R (442, 214, 86, 76),  false },
        { knob,  1, "dlytime2", "TIME 2",   nullptr, 38, R (537, 214, 86, 76),  false },
        { knob,  1, "dlyfb",    "FEEDBACK", nullptr, 58, R (634, 169, 90, 102), false },
        { knob,  1, "dlymix",   "MIX",      nullptr, 58, R (733, 169, 88, 102), false },
        { lever, 1, "dlyself",  "SELF",     "LFO",    0, R (838, 132, 66, 74),  true },
        { lever, 1, "dlytrisq", "SQR",      "TRI",    0, R (838, 214, 66, 74),  true },

        // DISTORTION
        { caption, 0, nullptr,     "OUTPUT", nullptr,  9, R (1092, 108, 88, 18),  false },
        { knob,    0, "distdrive", "DRIVE",  nullptr, 38, R (941, 134, 88, 76),   false },
        { knob,    0, "distmix",   "MIX",    nullptr, 38, R (941, 214, 88, 76),   false },
        { knob,    0, "volume",    "VOLUME", nullptr, 70, R (1050, 159, 136, 112), false },

        // CROSS-MODULATION & DRONE HOLDS
        { knob,  3, "hold1234",  "HOLD 1-4",  nullptr, 48, R (62, 352, 100, 88),   false },
        { knob,  3, "pitch1234", "PITCH 1-4", nullptr, 48, R (248, 352, 100, 88),  false },
        { lever, 3, "fmstruct",  "34",        "78",     0, R (432, 350, 104, 94),  true },
        { lever, 3, "totalfb",   "TOTAL FB",  "OFF",    0, R (558, 358, 104, 80),  true },
        { lever, 3, "vibrato",   "VIBRATO",   "OFF",    0, R (696, 358, 100, 80),  true },
        { knob,  3, "pitch5678", "PITCH 5-8", nullptr, 48, R (856, 352, 100, 88),  false },
        { knob,  3, "hold5678",  "HOLD 5-8",  nullptr, 48, R (1092, 352, 100, 88), false },

        // Voice pairs: pair k sits at X = 210 + 300 k; the FAST/SLOW lever belongs to the pair
        // and is up (SLOW) while its parameter is off.
        { selector, 4, "modsrc12", nullptr,  nullptr,  0, R (210, 477, 92, 58),  false },
        { knob,     4, "mod12",    "MOD",    nullptr, 46, R (57, 546, 92, 88),   false },
        { knob,     4, "sharp12",  "SHARP",  nullptr, 46, R (193, 546, 92, 88),  false },
        { knob,     4, "tune1",    "TUNE 1", nullptr, 68, R (47, 637, 106, 112), false },
        { knob,     4, "tune2",    "TUNE 2", nullptr, 68, R (187, 637, 106, 112), false },
        { lever,    4, "fast12",   "SLOW",   "FAST",   0, R (122, 755, 96, 32),  false },

        { selector, 5, "modsrc34", nullptr,  nullptr,  0, R (510, 477, 92, 58),  false },
        { knob,     5, "mod34",    "MOD",    nullptr, 46, R (357, 546, 92, 88),  false },
        { knob,     5, "sharp34",  "SHARP",  nullptr, 46, R (493, 546, 92, 88),  false },
        { knob,     5, "tune3",    "TUNE 3", nullptr, 68, R (347, 637, 106, 112), false },
        { knob,     5, "tune4",    "TUNE 4", nullptr, 68, R (487, 637, 106, 112), false },
        { lever,    5, "fast34",   "SLOW",   "FAST",   0, R (422, 755, 96, 32),  false },

        { selector, 6, "modsrc56", nullptr,  nullptr,  0, R (810, 477, 92, 58),  false },
        { knob,     6, "mod56",    "MOD",    nullptr, 46, R (657, 546, 92, 88),  false },
        { knob,     6, "sharp56",  "SHARP",  nullptr, 46, R (793, 546, 92, 88),  false },
        { knob,     6, "tune5",    "TUNE 5", nullptr, 68, R (647, 637, 106, 112), false },
        { knob,     6, "tune6",    "TUNE 6", nullptr, 68, R (787, 637, 106, 112), false },
        { lever,    6, "fast56",   "SLOW",   "FAST",   0, R (722, 755, 96, 32),  false },

        { selector, 7, "modsrc78", nullptr,  nullptr,  0, R (1110, 477, 92, 58), false },
        { knob,     7, "mod78",    "MOD",    nullptr, 46, R (957, 546, 92, 88),  false },
        { knob,     7, "sharp78",  "SHARP",  nullptr, 46, R (1093, 546, 92, 88), false },
        { knob,     7, "tune7",    "TUNE 7", nullptr, 68, R (947, 637, 106, 112), false },
        { knob,     7, "tune8",    "TUNE 8", nullptr, 68, R (1087, 637, 106, 112), false },
        { lever,    7, "fast78",   "SLOW",   "FAST",   0, R (1022, 755, 96, 32), false },

        // PRESSURE TOUCH PADS: pad n at x = 44 + 146 (n - 1)
        { pad, 8, "sensor1", nullptr, "latch1", 1, R (44, 861, 130, 146),   false },
        { pad, 8, "sensor2", nullptr, "latch2", 2, R (190, 861, 130, 146),  false },
        { pad, 8, "sensor3", nullptr, "latch3", 3, R (336, 861, 130, 146),  false },
        { pad, 8, "sensor4", nullptr, "latch4", 4, R (482, 861, 130, 146),  false },
        { pad, 8, "sensor5", nullptr, "latch5", 5, R (628, 861, 130, 146),  false },
        { pad, 8, "sensor6", nullptr, "latch6", 6, R (774, 861, 130, 146),  false },
        { pad, 8, "sensor7", nullptr, "latch7", 7, R (920, 861, 130, 146),  false },
        { pad, 8, "sensor8", nullptr, "latch8", 8, R (1066, 861, 130, 146), false },
        { caption,        8, nullptr, desktopPadCaption, tabletPadCaption, 10, R (390, 826, 480, 24), false },
        { Kind::latchAll, 8, nullptr, "LATCH ALL VOICES", nullptr,          0, R (978, 826, 218, 25), false },

        // Bottom row
        { knob,            9, "extingain", "EXT IN",    nullptr,     30, R (37, 1040, 80, 66),   false },
        { knob,            9, "holdgate",  "HOLD GATE", nullptr,     30, R (127, 1040, 92, 66),  false },
        { Kind::choiceBox, 9, "cvvoices",  "CV VOICES", cvVoicesTip,  0, R (254, 1045, 180, 58), false },
        { Kind::choiceBox, 9, "cvdelay",   "CV DELAY",  cvDelayTip,   0, R (460, 1045, 180, 58), false },
        { Kind::numberBox, 9, "midibase",  nullptr,     nullptr,      0, R (688, 1045, 110, 58), false },
        { lever,           9, "character", "NOISE & BLEED", "OFF",    0, R (849, 1039, 130, 68), true },
        { caption,         9, nullptr,     "MIDI TRIGGERS SENSORS", nullptr, 10, R (1000, 1056, 192, 18), false },
        { caption,         9, nullptr,     "TUNE SETS PITCH",       nullptr, 10, R (1000, 1076, 192, 18), false },

        // Header (drawn over the backdrop's band; the frame itself is transparent)
        { Kind::tempoLabel, 10, nullptr, "HOST: -- BPM", nullptr, 13, R (978, 14, 226, 28), false },
        { caption,          10, nullptr, "PROGRAM",      nullptr, 13, R (474, 14, 86, 28),  false },
        { Kind::presetMenu, 10, nullptr, nullptr,        nullptr,  0, R (566, 12, 350, 32), false },
    };

    // The chart-shown result repeats the FREQ A and FREQ B rows of controls (diameter 36, 90 x 74
    // at x 158 and 280, y 162), so a change to one must be copied to the other. Only the FREQ
    // knobs move here; their SYNC switches keep their rectangles at y 128 to 160 in both cases.
    RateKnobGeometry rateKnobGeometry (bool chartShown)
    {
        // With the chart hidden the rate knobs grow into the space it leaves.
        if (chartShown)
            return { 36, R (158, 162, 90, 74), R (280, 162, 90, 74) };
        // With the chart hidden the knobs use the 58 face and 102 height of the FEEDBACK knob:
        // starting at y 169 they end at 271, inside the band from 240 to 294 that the chart and
        // its LFO OUTPUT caption would otherwise occupy.
        return { 58, R (158, 169, 90, 102), R (280, 169, 90, 102) };
    }
}
