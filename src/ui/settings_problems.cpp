#include "ui/settings_problems.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace ui {
namespace {

using settings::KeyFault;

std::string Format(const std::string& text, std::initializer_list<std::string> values) {
  return res::FormatText(text, values);
}

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", mode & 0777u);
  return text;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? path.substr(0, slash + 1)
                                                  : path.substr(0, slash);
}

// The user's login name, for giving the key back to this account.
std::string OwnName() {
  if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
  return std::to_string(geteuid());
}

// A link target relative to the link's folder, as a path that works from anywhere.
std::string LinkTargetPath(const settings::KeyProblem& key) {
  if (key.linkTarget.empty() || key.linkTarget.front() == '/') return key.linkTarget;
  return FolderOf(key.path) + "/" + key.linkTarget;
}

std::string KeyReason(const settings::KeyProblem& key, const res::StringTable& strings) {
  switch (key.fault) {
    case KeyFault::Exposed:
      return Format(strings.Load(res::IDS_KEY_EXPOSED), {Octal(key.mode)});
    case KeyFault::OtherOwner:
      return Format(strings.Load(res::IDS_KEY_OTHER_OWNER), {std::to_string(key.owner)});
    case KeyFault::Link:
      return Format(strings.Load(res::IDS_KEY_LINK), {key.linkTarget});
    case KeyFault::WrongSize:
      return Format(strings.Load(res::IDS_KEY_WRONG_SIZE),
                    {std::to_string(key.size), std::to_string(settings::TokenKeySize())});
    case KeyFault::NotAFile:
      return strings.Load(res::IDS_KEY_NOT_A_FILE);
    case KeyFault::Unreadable:
      return Format(strings.Load(res::IDS_KEY_UNREADABLE), {ErrorText(key.error)});
    case KeyFault::NotCreated:
      return Format(strings.Load(res::IDS_KEY_NOT_CREATED), {ErrorText(key.error)});
    case KeyFault::KeyringLocked:
    case KeyFault::KeyringLost:
    case KeyFault::KeyringFailed:
    case KeyFault::None:
      break;
  }
  return {};
}

std::string KeyRemedy(const settings::KeyProblem& key, const res::StringTable& strings) {
  const std::string path = ShellWord(key.path);
  switch (key.fault) {
    case KeyFault::Exposed:
    case KeyFault::Unreadable:
      return Format(strings.Load(res::IDS_KEY_FIX_MODE), {path});
    case KeyFault::OtherOwner:
      return Format(strings.Load(res::IDS_KEY_FIX_OWNER), {ShellWord(OwnName()), path, path});
    case KeyFault::Link:
      return Format(strings.Load(res::IDS_KEY_FIX_LINK),
                    {ShellWord(LinkTargetPath(key)), path, path});
    case KeyFault::WrongSize:
    case KeyFault::NotAFile:
      return Format(strings.Load(res::IDS_KEY_FIX_MOVE_ASIDE), {path, path});
    case KeyFault::NotCreated:
      return Format(strings.Load(res::IDS_KEY_FIX_FOLDER), {ShellWord(FolderOf(key.path))});
    case KeyFault::KeyringLocked:
    case KeyFault::KeyringLost:
    case KeyFault::KeyringFailed:
    case KeyFault::None:
      break;
  }
  return {};
}

// A key in the desktop keyring has no file to mend: the keyring itself is what the user deals with.
std::string KeyringText(const settings::KeyProblem& key, const res::StringTable& strings) {
  switch (key.fault) {
    case KeyFault::KeyringLocked:
      return strings.Load(res::IDS_KEYRING_LOCKED);
    case KeyFault::KeyringLost:
      return strings.Load(res::IDS_KEYRING_LOST);
    case KeyFault::KeyringFailed:
      return Format(strings.Load(res::IDS_KEYRING_FAILED), {key.detail});
    default:
      return {};
  }
}

// What the user can do about a settings file that cannot be read: mend it, or know it is kept.
std::string ReadRemedy(const settings::SettingsProblem& problem, const res::StringTable& strings) {
  const std::string path = ShellWord(problem.path);
  const std::string kept = Format(strings.Load(res::IDS_SETTINGS_KEPT_BESIDE), {problem.path});
  switch (problem.error) {
    case 0:  // no plain file
    case EISDIR:
    case ELOOP:
      return Format(strings.Load(res::IDS_SETTINGS_FIX_MOVE_ASIDE), {path, path});
    case EACCES:
    case EPERM:
      return Format(strings.Load(res::IDS_SETTINGS_FIX_MODE), {path}) + "\n\n" + kept;
    default:
      return kept;
  }
}

std::string ReadProblemText(const settings::SettingsProblem& problem,
                            const res::StringTable& strings) {
  switch (problem.kind) {
    case settings::SettingsProblem::Kind::Unreadable: {
      const std::string reason = problem.error == 0 ? strings.Load(res::IDS_SETTINGS_NOT_A_FILE)
                                                    : ErrorText(problem.error);
      return Format(strings.Load(res::IDS_SETTINGS_UNREADABLE), {problem.path, reason}) + "\n\n" +
             ReadRemedy(problem, strings);
    }
    case settings::SettingsProblem::Kind::Damaged:
      return Format(strings.Load(res::IDS_SETTINGS_DAMAGED),
                    {problem.path, std::to_string(problem.parseOffset), problem.parseError}) +
             "\n\n" + Format(strings.Load(res::IDS_SETTINGS_KEPT_BESIDE), {problem.path});
    case settings::SettingsProblem::Kind::TokenTooLong:
      return Format(strings.Load(res::IDS_SETTINGS_TOKEN_TOO_LONG),
                    {problem.path, std::to_string(problem.tokenLength)});
    default:
      return {};
  }
}

}  // namespace

std::string ShellWord(std::string_view path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789/._-+,:@%") == std::string_view::npos;
  if (plain) return std::string(path);
  std::string word = "'";
  for (const char c : path) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string SettingsProblemText(const settings::SettingsProblem& problem,
                                const res::StringTable& strings) {
  if (problem.kind == settings::SettingsProblem::Kind::NotSaved) {
    return Format(strings.Load(res::IDS_SETTINGS_NOT_SAVED),
                  {problem.path, ErrorText(problem.error)});
  }
  if (problem.kind != settings::SettingsProblem::Kind::KeyUnusable)
    return ReadProblemText(problem, strings);
  if (std::string keyring = KeyringText(problem.key, strings); !keyring.empty()) return keyring;
  return Format(
      strings.Load(res::IDS_KEY_UNUSABLE),
      {problem.key.path, KeyReason(problem.key, strings), KeyRemedy(problem.key, strings)});
}

}  // namespace ui
