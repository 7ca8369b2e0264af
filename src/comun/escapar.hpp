#pragma once
// Text that came from outside (a file, a line of input, a device) shown inside a message: valid
// UTF-8 stays as it is, anything that would garble a terminal or a log line is escaped, so that a
// message is always one line of valid UTF-8 whatever bytes it quotes.

#include <string>
#include <string_view>

namespace quorrel {

// Escapes line breaks and tabs as \n, \r and \t, other control characters (C0, DEL and C1) and
// every byte that is not part of valid UTF-8 as \xNN. Backslashes are left alone, so a text that
// was escaped already passes unchanged.
std::string texto_visible(std::string_view texto);

// The same, appended to `out`; `tambien` lists extra ASCII characters to escape with a backslash
// (a quote that delimits the text, or the backslash itself).
void anadir_visible(std::string& out, std::string_view texto, std::string_view tambien = {});

}  // namespace quorrel
