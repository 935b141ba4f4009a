#include "editor/panel/NimbraEditor.h"

void NimbraEditor::layoutTablet() {}

std::array<juce::Rectangle<int>, NimbraEditor::numSections> computeTabletSections (int)
{
    return {};
}

int parseLeadingInt (const juce::String&)
{
    return 0;
}
