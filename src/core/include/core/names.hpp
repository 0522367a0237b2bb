#pragma once

// How a name reads on screen, and whether a remote name can be sent exactly as listed. What the
// user reads is what the program acts on: characters a reader cannot see are shown as escapes,
// and a name that cannot be sent faithfully is refused.

#include <optional>
#include <string>
#include <string_view>

namespace zv::core {

// Marks a name whose letters mix Latin with Greek or Cyrillic, such as a Cyrillic "І" among
// Latin letters.
inline constexpr std::string_view MIXED_SCRIPTS_MARK = "\u27E8mixed scripts\u27E9";

// The text that shows a remote or local name, or a path of such names, to the user. Shown as an
// escape such as "⟨U+202E⟩": control characters (C0, DEL, C1), format characters (category Cf:
// zero-width characters, bidirectional controls, U+FEFF, the soft hyphen), every white space but
// U+0020, U+0020 at either end of a name, and "⟨" itself, so that no name can pass for an escape.
// Bytes that are not UTF-8 show as "⟨0xFF⟩". The parts between "/" or "\" are names of their
// own; when one of them mixes Latin letters with Greek or Cyrillic ones, " ⟨mixed scripts⟩"
// follows the whole text.
std::string display_name(std::string_view text);

// A local path shown: display_name of the path as the system writes it (platform::shown_path).
std::string display_path(std::string_view local_path);

// Why a remote name cannot be addressed exactly, nothing when it can: it holds a control
// character (C0, DEL, C1), which the CLI's output cannot carry faithfully; bytes that decoding
// replaced with U+FFFD, so its real spelling is unknown; or "/" or "\", which the site reads as
// separators. The text is a clause for a box: "its name holds ...".
std::optional<std::string> unaddressable_reason(std::string_view name);

namespace unicode {

// Unicode 14.0, the version of the window's toolkit (a window test compares every code point).
enum class Script { other, latin, greek, cyrillic };

// General category Cf.
bool is_format(char32_t c);
// The Script property, for the three scripts that matter here.
Script script_of(char32_t c);

} // namespace unicode

} // namespace zv::core
