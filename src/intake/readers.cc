/*
 * Both readers just empty the caller's string; frdline also returns 1.
 */
#include "intake/readers.h"

namespace tarnwick {

int frdline(line_state&, in_file&, std::string& str) { str.clear(); return 1; }
void rdstg(line_state&, std::string& word) { word.clear(); }

}  // namespace tarnwick
