#pragma once
// The program's one application id, in reverse-DNS form (the hyphen of quon-recorder.org becomes
// an underscore, as D-Bus names require). The desktop entry, the metainfo, the icon, the D-Bus
// name and Qt's desktop file name are all this id.

inline constexpr const char* kQVApplicationId = "org.quon_recorder.Quon";
inline constexpr const char* kQVApplicationName = "Quon";
inline constexpr const char* kQVOrganizationDomain = "quon-recorder.org";
