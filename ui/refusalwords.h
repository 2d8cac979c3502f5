#pragma once

#include <QString>

// A console server's refusal ("set_option: this token may only watch") in
// the operator's words: what was not done, and why in plain terms.
namespace RefusalWords {

// watchOnly: the server signed this window in to watch.
QString text(const QString &reason, bool watchOnly);

} // namespace RefusalWords
