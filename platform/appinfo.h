#pragma once

namespace pellitra {

inline constexpr const char* kAppName = "Pellitra";
// One id for the desktop entry, the icon and the sound server's client, so the
// system mixer can show the program by name and with its icon.
inline constexpr const char* kAppId = PELLITRA_APP_ID;

} // namespace pellitra
