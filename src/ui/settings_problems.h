#pragma once

// The messages that tell the user what went wrong with the settings file or the token's key,
// and how to mend it.

#include <string>
#include <string_view>

#include "resources/string_table.h"
#include "settings/settings_file.h"

namespace ui {

std::string SettingsProblemText(const settings::SettingsProblem& problem,
                                const res::StringTable& strings);

// The path as one word for a POSIX shell: as it is when it holds only harmless characters,
// otherwise in single quotes.
std::string ShellWord(std::string_view path);

}  // namespace ui
