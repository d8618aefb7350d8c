// How the bytes of a name meet a host that names files in UTF-16 (Windows).
//
// The program's names are bytes, as the browser's tables and the
// configuration file hold them. On Windows they are turned into UTF-16 by
// one fixed table, Windows code page 1252, whatever the host's own code
// page: the code page of the DOS and Windows 3.x/9x machines these caches
// were written on in Western Europe and America, and one that gives every
// byte a character of its own (its five unassigned bytes stand for the C1
// control characters of the same number, as Windows' own table has them),
// so a name goes to the host and back unchanged. A host name with a
// character outside the code page has no byte form: the program can
// neither reach it nor be confused by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// The UTF-16 form of a byte string, by code page 1252.
std::u16string widen_1252(std::string_view bytes);

/// The byte form of a UTF-16 string, by code page 1252; nullopt when a
/// character has none.
std::optional<std::string> narrow_1252(std::u16string_view wide);

}  // namespace tarnwick
