/*
 * Lists the parameter ids as plain strings in ParamIndex order: three per voice (tune, sensor,
 * latch), four per pair, two per quad, then the singles from fmstruct to lfosyncb.
 */
#include "engine/ParameterIds.h"

// The 70 entries match numParameters through the std::array size.
const std::array<const char*, ParamIndex::numParameters> parameterIds {
    "tune1", "sensor1", "latch1", "tune2", "sensor2", "latch2",
    "tune3", "sensor3", "latch3", "tune4", "sensor4", "latch4",
    "tune5", "sensor5", "latch5", "tune6", "sensor6", "latch6",
    "tune7", "sensor7", "latch7", "tune8", "sensor8", "latch8",
    "sharp12", "mod12", "modsrc12", "fast12",
    "sharp34", "mod34", "modsrc34", "fast34",
    "sharp56", "mod56", "modsrc56", "fast56",
    "sharp78", "mod78", "modsrc78", "fast78",
    "hold1234", "pitch1234", "hold5678", "pitch5678",
    "fmstruct", "totalfb", "vibrato", "holdgate",
    "lfofreqa", "lfofreqb", "lfoandor", "lfolink",
    "dlytime1", "dlytime2", "dlymod1", "dlymod2", "dlyself", "dlytrisq", "dlyfb", "dlymix",
    "distdrive", "distmix", "volume", "extingain",
    "cvvoices", "cvdelay", "midibase", "character",
    "lfosynca", "lfosyncb"
};
