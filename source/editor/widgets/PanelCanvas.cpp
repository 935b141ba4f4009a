/*
 * Paints by calling the installed painter, when one is set.
 */
#include "editor/widgets/PanelCanvas.h"

void PanelCanvas::paint (juce::Graphics& g)
{
    if (painter)
        painter (g);
}
