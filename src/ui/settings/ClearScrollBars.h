#pragma once
// Scroll bars whose handle stands out from its track in either appearance:
// the track a faint wash of the text colour, the handle a rounded bar of
// the same colour at half strength (darker still under the pointer or while
// dragged). The arrows and sizes stay the desktop style's.
class QAbstractScrollArea;
class QStyle;

namespace sayloom {

void useClearScrollBars(QAbstractScrollArea* area);
// The style those scroll bars are drawn with.
QStyle* clearScrollBarStyle();

}  // namespace sayloom
