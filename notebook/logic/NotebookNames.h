#pragma once
// Fixed names inside a notebook folder. These are the on-disk format: once a
// notebook exists they can never change. Each carries a "_" within its first 76
// characters, which EncodeName never emits there, so no encoded note or folder
// name can collide with them; none starts with a dot.

namespace notebook {

inline constexpr const char* kExtFolderName = "ext_wPFOFMdKpCxs6Ai2GIsdYSaY";
inline constexpr const char* kTrashFolderName = "trash_MFJ2autm14cpDyPswVCGJa";
inline constexpr const char* kPassFolderName = "pass_FGjMlKVRAuryk1eGZ2QlhJB";
inline constexpr const char* kAgendaFolderName = "agenda_W1IWKH2niBxlqkPMMkSbF";
inline constexpr const char* kContactsFolderName = "contacts_ZJ9tUX5QBsanyeHRMZL";
inline constexpr const char* kToDoFolderName = "todo_g5rrRnS8ePWf0QjQrADUXZnwNVX";
// The password check file of a protected folder or module folder.
inline constexpr const char* kCheckFileName = "check_9pYEK4HpeLrjNnhkDa072AyqoO";

}  // namespace notebook
