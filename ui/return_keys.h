#pragma once

class QAbstractButton;
class QWidget;

namespace kova {

// Return or Enter pressed in `widget` clicks `button`, as long as the button is enabled. A
// button given as its own widget answers Return as it answers Space.
void press_on_return(QWidget* widget, QAbstractButton* button);

} // namespace kova
