#pragma once

namespace kova {

// What a message to the user is: the icon of its box, the mark of its notice. The order and
// broker code names it without knowing how it is shown.
enum class BoxKind { Information, Warning, Critical };

} // namespace kova
