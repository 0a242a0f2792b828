/*
 * Packs a notebook folder into a ZIP archive and puts one back in its place, using libzip for the
 * format and POSIX calls for the disk. Reading goes through TArchiveReader: Validate checks names,
 * types and sizes and fills the entry list, which ExtractTo then walks, pulling each file's data
 * through ReadEntry. WriteArchive builds the archive under a hidden temporary name before renaming
 * it over the target. RestoreArchive extracts into a hidden folder beside the notebook and swaps
 * the two once extraction has succeeded. A progress callback that returns false leads to the
 * Cancelled status, kept apart from failures.
 */
#include "notebook/logic/BackupArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

namespace notebook::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxComponentBytes = 255;

std::string LibzipError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text is copied before zip_error_fini, because the returned pointer may refer to memory
    // owned by the error object.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Reads errno as it stands, so it has to run before cleanup calls that could overwrite the reason.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Pushes a file's or a folder's data or entries to the disk.
bool SyncPath(const fs::path& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The folder exists as a real folder afterwards (an existing link or file is a failure).
bool MakeFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // EEXIST is an ordinary case: the entries "a/x" and "a/y" both ask for the folder "a".
    if (errno != EEXIST) return false;
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPathComponentBad(std::string_view c) {
    // The empty case catches doubled slashes such as "a//b". A part of 255 bytes passes, one of
    // 256 does not.
    return c.empty() || c == "." || c == ".." || c.size() > kMaxComponentBytes;
}

// A name refused only because one of its parts is too long for the file
// system, not because it points outside the notebook.
bool HasOverlongComponent(std::string_view name) {
    // Counts the bytes since the last separator of either kind. SplitEntryName has already refused
    // the name; this only picks the clearer message.
    std::size_t run = 0;
    for (const char c : name) {
        run = (c == '/' || c == '\\') ? 0 : run + 1;
        if (run > kMaxComponentBytes) return true;
    }
    return false;
}

// Joins the first count parts: {"a","b","c"} with count 2 gives "a/b". The count must not exceed
// the number of parts.
std::string JoinName(const std::vector<std::string>& parts, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '/';
        s += parts[i];
    }
    return s;
}

}  // namespace

// The prefix has to match the one HiddenSibling writes. WriteArchive skips such names and Validate
// refuses them.
bool IsWorkEntryName(std::string_view component) { return component.starts_with(".vk-"); }

// Splits "a/b/" into {"a","b"} with isDirectory true, and "a/b" into the same parts with it false.
// After a false return, parts may hold the pieces accepted so far and must not be used.
bool SplitEntryName(std::string_view name, std::vector<std::string>& parts, bool& isDirectory) {
    parts.clear();
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    isDirectory = name.back() == '/';
    std::string_view body = isDirectory ? name.substr(0, name.size() - 1) : name;
    // A leading separator would make the path absolute; a lone "/" ends up here with an empty
    // body.
    if (body.empty() || body.front() == '/' || body.front() == '\\') return false;
    // A drive letter ("C:x", "C:/x", "C:\x").
    if (body.size() >= 2 && body[1] == ':' && ((body[0] | 0x20) >= 'a' && (body[0] | 0x20) <= 'z')) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = body.find('/', start);
        const std::string_view part = body.substr(start, slash == std::string_view::npos ? body.npos : slash - start);
        if (IsPathComponentBad(part)) return false;
        // "\" is a separator too wherever the archive came from: "a\..\x" escapes.
        std::size_t s = 0;
        while (true) {
            const std::size_t bs = part.find('\\', s);
            const std::string_view sub = part.substr(s, bs == std::string_view::npos ? part.npos : bs - s);
            if (IsPathComponentBad(sub)) return false;
            if (bs == std::string_view::npos) break;
            s = bs + 1;
        }
        // The part is stored whole even when it contains a backslash; the inner loop only checks
        // its pieces and does not split it into folders.
        parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reading

TArchiveReader::~TArchiveReader() {
    // The archive is opened read-only, so the handle is discarded rather than closed with changes
    // to write.
    if (FArchive) zip_discard(FArchive);
}

std::unique_ptr<TArchiveReader> TArchiveReader::OpenFile(const fs::path& file, std::string& error) {
    int code = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks and refuse an archive that fails
    // them.
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        error = "The file is not a readable ZIP archive (" + LibzipError(code) + ").";
        return nullptr;
    }
    return std::unique_ptr<TArchiveReader>(new TArchiveReader(archive));
}

std::unique_ptr<TArchiveReader> TArchiveReader::OpenMemory(const void* data, std::size_t size, std::string& error) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 tells libzip not to free data. The buffer is not copied, so the caller must keep it
    // alive and unchanged as long as the reader is in use.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &zerr);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerr) : nullptr;
    if (!archive) {
        error = std::string("The data is not a readable ZIP archive (") + zip_error_strerror(&zerr) + ").";
        // A successful open takes over the source; after a failed one it still belongs to this
        // function.
        if (source) zip_source_free(source);
        zip_error_fini(&zerr);
        return nullptr;
    }
    zip_error_fini(&zerr);
    return std::unique_ptr<TArchiveReader>(new TArchiveReader(archive));
}

// Checks the directory information of every entry without unpacking data, and stops at the first
// bad one. After a failure, FEntries and FTotalSize cover only the entries before it, so callers
// must look at the result first.
TArchiveResult TArchiveReader::Validate() {
    FEntries.clear();
    FTotalSize = 0;
    const zip_int64_t count = zip_get_num_entries(FArchive, 0);
    if (count < 0) return TArchiveResult::Fail("The archive cannot be read.");
    std::map<std::string, bool> kinds;  // path -> is a folder
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(FArchive, index, ZIP_FL_ENC_GUESS);
        zip_stat_t st;
        if (!rawName || zip_stat_index(FArchive, index, 0, &st) != 0)
            return TArchiveResult::Fail("An entry of the archive cannot be read.");
        const std::string name = rawName;
        TArchiveEntry entry;
        entry.Index = index;
        if (!SplitEntryName(name, entry.Parts, entry.Directory)) {
            if (HasOverlongComponent(name))
                return TArchiveResult::Fail("The archive holds an entry whose name has a part longer than " +
                                            std::to_string(kMaxComponentBytes) +
                                            " bytes, which no folder can hold: \"" + name + "\".");
            return TArchiveResult::Fail("The archive holds an entry outside the notebook: \"" + name + "\".");
        }
        for (const std::string& part : entry.Parts)
            if (IsWorkEntryName(part))
                return TArchiveResult::Fail("The archive holds an unfinished work file: \"" + name + "\".");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return TArchiveResult::Fail("The archive holds an encrypted entry: \"" + name + "\".");
        // st.valid tells which fields libzip filled in. The size is indispensable: ReadEntry holds
        // the data to it, and the total is built from it.
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD))
            return TArchiveResult::Fail("An entry of the archive cannot be read: \"" + name + "\".");
        // Folders are exempt because no data is ever read for them.
        if (!entry.Directory && !zip_compression_method_supported(st.comp_method, 0))
            return TArchiveResult::Fail("The archive uses an unknown compression: \"" + name + "\".");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(FArchive, index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // For Unix entries the upper 16 bits hold the file mode. A type of 0 means that none
            // was recorded, and the trailing slash alone then decides between file and folder.
            const unsigned type = (attributes >> 16) & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return TArchiveResult::Fail("The archive holds a link or a special file: \"" + name + "\".");
            if ((type == S_IFDIR) != entry.Directory && type != 0)
                return TArchiveResult::Fail("The archive holds a contradictory entry: \"" + name + "\".");
        }
        if (entry.Directory && st.size != 0)
            return TArchiveResult::Fail("The archive holds a contradictory entry: \"" + name + "\".");
        // Every folder above the entry must stay a folder, and no path may come twice.
        for (std::size_t n = 1; n < entry.Parts.size(); ++n) {
            // The entry "a/b" records "a" as a folder and "a/b" as a file. A later "a/b/c" then
            // fails here, because "a/b" would have to be a folder as well.
            const auto [it, added] = kinds.emplace(JoinName(entry.Parts, n), true);
            if (!it->second) return TArchiveResult::Fail("The archive holds clashing entries: \"" + name + "\".");
        }
        const auto [it, added] = kinds.emplace(JoinName(entry.Parts, entry.Parts.size()), entry.Directory);
        // A path seen before passes only if it is a folder both times, so "a/b" followed by "a/"
        // is fine, while "a/b" followed by a file "a" is not.
        if (!added && !(it->second && entry.Directory))
            return TArchiveResult::Fail("The archive holds clashing entries: \"" + name + "\".");
        entry.Size = st.size;
        // Unsigned addition wraps around on overflow, which shows as a sum smaller than before. A
        // wrapped total would defeat the disk space check in RestoreArchive.
        if (FTotalSize + st.size < FTotalSize) return TArchiveResult::Fail("The archive is damaged.");
        FTotalSize += st.size;
        FEntries.push_back(std::move(entry));
    }
    FValidated = true;
    return {};
}

// Feeds the entry's data to sink in blocks of up to 65536 bytes. The entry must come from this
// reader, since its index is used directly. When sink returns false, reading stops and error is
// left to the sink to fill.
bool TArchiveReader::ReadEntry(const TArchiveEntry& entry, const std::function<bool(const char*, std::size_t)>& sink,
                               std::string& error) {
    zip_file_t* file = zip_fopen_index(FArchive, entry.Index, 0);
    if (!file) {
        error = std::string("An entry cannot be read (") + zip_strerror(FArchive) + ").";
        return false;
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    bool ok = true;
    while (true) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            error = std::string("The archive is damaged (") + zip_file_strerror(file) + ").";
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked before the block reaches sink, so no more than the declared size is ever passed
        // on, whatever the compressed data expands to.
        if (total > entry.Size) {
            error = "The archive is damaged (an entry is longer than declared).";
            ok = false;
            break;
        }
        if (!sink(buffer.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    zip_fclose(file);
    if (ok && total != entry.Size) {
        error = "The archive is damaged (an entry is shorter than declared).";
        ok = false;
    }
    return ok;
}

// The target folder must already exist; only folders below it are created. A failure or a
// cancellation leaves what was extracted so far, and RestoreArchive removes it together with its
// staging folder.
TArchiveResult TArchiveReader::ExtractTo(const fs::path& folder, const TProgress& progress) {
    if (!FValidated) {
        TArchiveResult checked = Validate();
        if (!checked.Ok()) return checked;
    }
    std::vector<fs::path> folders{folder};
    std::uint64_t done = 0;
    bool cancelled = false;
    for (const TArchiveEntry& entry : FEntries) {
        fs::path path = folder;
        // A file's last part is its own name: "a/b.txt" needs one folder, whereas the folder entry
        // "a/b/" needs two.
        const std::size_t folderParts = entry.Directory ? entry.Parts.size() : entry.Parts.size() - 1;
        for (std::size_t n = 0; n < folderParts; ++n) {
            path /= entry.Parts[n];
            if (!MakeFolder(path)) return TArchiveResult::Fail(Errno("Cannot create the folder " + path.string()));
            folders.push_back(path);
        }
        if (entry.Directory) continue;
        path /= entry.Parts.back();
        // O_EXCL makes an existing file an error instead of overwriting it, and O_NOFOLLOW refuses
        // a link in its place.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return TArchiveResult::Fail(Errno("Cannot create the file " + path.string()));
        std::string error;
        bool writeFailed = false;
        const bool read = ReadEntry(entry, [&](const char* data, std::size_t size) {
            while (size > 0) {
                // write() may accept fewer bytes than asked for, so the loop advances by n until
                // the block is used up; an interrupted call is simply repeated.
                const ssize_t n = ::write(fd, data, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = Errno("Cannot write the file " + path.string());
                    writeFailed = true;
                    return false;
                }
                data += n;
                size -= static_cast<std::size_t>(n);
                done += static_cast<std::uint64_t>(n);
            }
            if (progress && !progress(done, FTotalSize)) {
                cancelled = true;
                return false;
            }
            return true;
        }, error);
        const bool synced = read && ::fsync(fd) == 0;
        ::close(fd);
        // This test comes first: a cancellation also makes read false, but with an empty error
        // text, and would otherwise be reported as a failure.
        if (cancelled) return {TArchiveStatus::Cancelled, {}};
        if (!read) return TArchiveResult::Fail(error);
        if (!synced || writeFailed) return TArchiveResult::Fail(Errno("Cannot write the file " + path.string()));
    }
    // The list holds a folder once per entry below it; sorting and removing duplicates leaves one
    // flush for each. It runs after the files are written, when the folders have all their
    // entries.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const fs::path& f : folders) SyncPath(f, true);
    // The final call reports completion even for an archive without any file data, and is the last
    // chance to cancel.
    if (progress && !progress(FTotalSize, FTotalSize)) return {TArchiveStatus::Cancelled, {}};
    return {};
}

// ---------------------------------------------------------------------------
// Writing

fs::path HiddenSibling(const fs::path& folder, std::string_view suffix) {
    // Only makes up a path inside folder, with 16 random hex digits between prefix and suffix;
    // nothing is created. The callers create the file or folder so that an existing one is an
    // error.
    static std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string name = ".vk-";
    for (int i = 0; i < 16; ++i) name += "0123456789abcdef"[digit(device)];
    name += suffix;
    return folder / name;
}

namespace {

struct TWriteState {
    const TProgress* Progress;
    std::uint64_t Total;
    bool Cancelled = false;
};

void OnWriteProgress(zip_t*, double fraction, void* state) {
    auto* s = static_cast<TWriteState*>(state);
    // Once cancelled, the callback is not asked again, so a later true cannot revive the write. An
    // empty callback means no reports and no way to cancel.
    if (s->Cancelled || !*s->Progress) return;
    // libzip reports a fraction: 0.25 of a total of 2000 bytes becomes 500. The min below keeps
    // rounding from exceeding the total.
    const auto done = static_cast<std::uint64_t>(fraction * static_cast<double>(s->Total));
    if (!(*s->Progress)(std::min(done, s->Total), s->Total)) s->Cancelled = true;
}

// A non-zero result makes the running zip_close stop and fail, which WriteArchive then tells apart
// by the Cancelled flag.
int OnWriteCancel(zip_t*, void* state) { return static_cast<TWriteState*>(state)->Cancelled ? 1 : 0; }

// An archive without entries: the end-of-central-directory record alone.
// Unpacked by any tool, an entry comes back readable by its owner alone, as
// the notebook's own files and folders are.
bool SetPrivateMode(zip_t* archive, zip_int64_t index, bool directory) {
    const zip_uint32_t mode = directory ? (S_IFDIR | 0700) : (S_IFREG | 0600);
    return zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                            mode << 16) == 0;
}

bool WriteEmptyArchive(const fs::path& file) {
    // Only the first four bytes are given; the language sets the other 18 to zero.
    static const char kEmpty[22] = {'P', 'K', 5, 6};
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, kEmpty, sizeof kEmpty) == static_cast<ssize_t>(sizeof kEmpty);
    ::close(fd);
    return ok;
}

}  // namespace

TArchiveResult WriteArchive(const fs::path& folder, const fs::path& target, const TProgress& progress) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return TArchiveResult::Fail("The notebook folder does not exist.");
    // The target may lie inside the notebook. Its resolved path is kept so that the walk can leave
    // out an older archive about to be replaced.
    const fs::path targetReal = fs::weakly_canonical(target, ec);
    struct TItem {
        std::string Name;
        fs::path Path;
        bool Directory;
    };
    std::vector<TItem> items;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    if (ec) return TArchiveResult::Fail("The notebook folder cannot be listed: " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return TArchiveResult::Fail("The notebook folder cannot be listed: " + ec.message());
        const fs::path& path = it->path();
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return TArchiveResult::Fail("The notebook folder cannot be listed: " + ec.message());
        if (IsWorkEntryName(path.filename().string()) || fs::is_symlink(st)) {
            // Skipping a work folder itself is not enough: without this call the iterator would
            // still descend into it and pack its content.
            if (fs::is_directory(st)) it.disable_recursion_pending();
            continue;
        }
        const std::string name = path.lexically_relative(folder).generic_string();
        if (fs::is_directory(st)) {
            items.push_back({name + "/", path, true});
        } else if (fs::is_regular_file(st)) {
            // The cheap comparison of file names comes first, so that only files named like the
            // target need their path resolved.
            if (path.filename() == target.filename() && fs::weakly_canonical(path, ec) == targetReal) continue;
            const std::uintmax_t size = it->file_size(ec);
            if (ec) return TArchiveResult::Fail("Cannot read " + path.string() + ": " + ec.message());
            total += size;
            items.push_back({name, path, false});
        }
    }
    // Gives the archive an order independent of the file system's listing; "a/" sorts before
    // "a/b", so a folder precedes its content.
    std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) { return a.Name < b.Name; });

    // The temporary file lies in the target's own folder because rename() works only within one
    // file system.
    const fs::path temp = HiddenSibling(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ".tmp");
    // The error text is built before this runs, so removing the file cannot disturb the errno it
    // describes.
    auto failed = [&](std::string error) {
        fs::remove(temp, ec);
        return TArchiveResult::Fail(std::move(error));
    };
    int code = 0;
    zip_t* archive = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) return failed("The archive cannot be created (" + LibzipError(code) + ").");
    for (const TItem& item : items) {
        if (item.Directory) {
            const zip_int64_t index = zip_dir_add(archive, item.Name.c_str(), ZIP_FL_ENC_GUESS);
            if (index < 0 || !SetPrivateMode(archive, index, true)) {
                const std::string error = zip_strerror(archive);
                zip_discard(archive);
                return failed("The archive cannot be written (" + error + ").");
            }
            continue;
        }
        // Start 0 and length -1 stand for the whole file. The data is read only in zip_close, so
        // the files must stay in place until then.
        zip_source_t* source = zip_source_file(archive, item.Path.c_str(), 0, -1);
        const zip_int64_t index = source ? zip_file_add(archive, item.Name.c_str(), source, ZIP_FL_ENC_GUESS) : -1;
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0 ||
            !SetPrivateMode(archive, index, false)) {
            const std::string error = zip_strerror(archive);
            // After a successful zip_file_add the source belongs to the archive and zip_discard
            // releases it; freeing it here as well would be a double free.
            if (source && index < 0) zip_source_free(source);
            zip_discard(archive);
            return failed("Cannot add " + item.Path.string() + " to the archive (" + error + ").");
        }
    }
    TWriteState state{&progress, total};
    // The 0.001 asks for a report about every thousandth of the work. Both callbacks keep a
    // pointer to state, which therefore has to outlive zip_close.
    zip_register_progress_callback_with_state(archive, 0.001, OnWriteProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive, OnWriteCancel, nullptr, &state);
    if (zip_close(archive) != 0) {
        const std::string error = zip_strerror(archive);
        zip_discard(archive);
        if (state.Cancelled) {
            fs::remove(temp, ec);
            return {TArchiveStatus::Cancelled, {}};
        }
        return failed("The archive cannot be written (" + error + ").");
    }
    // The cancellation can arrive with the last report, too late for libzip to stop, so a finished
    // file is dropped as well.
    if (state.Cancelled) return fs::remove(temp, ec), TArchiveResult{TArchiveStatus::Cancelled, {}};
    // libzip writes no file for an archive without entries, so an empty notebook needs its archive
    // made by hand.
    if (items.empty() && !fs::exists(temp, ec) && !WriteEmptyArchive(temp))
        return failed(Errno("The archive cannot be written"));
    // libzip gives a new archive the umask's mode; it holds every note of the
    // unprotected folders under the built-in pass phrase, so it is as private
    // as the notes themselves.
    if (::chmod(temp.c_str(), 0600) != 0) return failed(Errno("The archive cannot be made private"));
    // The data is flushed before the rename; otherwise a crash could leave the target's name on
    // incomplete content where the older archive used to be.
    if (!SyncPath(temp, false)) return failed(Errno("The archive cannot be flushed"));
    if (::rename(temp.c_str(), target.c_str()) != 0) return failed(Errno("The archive cannot be renamed"));
    // The rename is a change to the folder, so the folder is flushed too.
    SyncPath(target.parent_path().empty() ? fs::path(".") : target.parent_path(), true);
    return {};
}

// ---------------------------------------------------------------------------
// Restoring

namespace {

// Exchanges two folders of one parent in one step where the file system can;
// otherwise with two renames, the first undone when the second fails. On true,
// old names where b's former content lies now.
bool ExchangeFolders(const fs::path& a, const fs::path& b, fs::path& old, std::string& error) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange, path a holds what b held before.
        old = a;
        return true;
    }
    // These three codes mean that the exchange is not supported here, and the two renames below
    // take over. Other errors would not be cured by that and are reported.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = Errno("The notebook folder cannot be replaced");
        return false;
    }
#endif
    const fs::path aside = HiddenSibling(b.parent_path(), ".old");
    if (::rename(b.c_str(), aside.c_str()) != 0) {
        error = Errno("The notebook folder cannot be replaced");
        return false;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) {
        error = Errno("The notebook folder cannot be replaced");
        ::rename(aside.c_str(), b.c_str());
        return false;
    }
    old = aside;
    return true;
}

}  // namespace

// Replaces the whole notebook folder rather than merging: files missing from the archive are gone
// afterwards. Up to the exchange, failure and cancellation leave the notebook itself untouched.
TArchiveResult RestoreArchive(const fs::path& archive, const fs::path& notebookFolder, const TProgress& progress) {
    std::string error;
    std::unique_ptr<TArchiveReader> reader = TArchiveReader::OpenFile(archive, error);
    if (!reader) return TArchiveResult::Fail(error);
    TArchiveResult checked = reader->Validate();
    if (!checked.Ok()) return checked;

    std::error_code ec;
    // Links are resolved first, so that the real folder is exchanged and a link leading to it
    // stays valid.
    const fs::path folder = fs::canonical(notebookFolder, ec);
    if (ec || !fs::is_directory(folder, ec)) return TArchiveResult::Fail("The notebook folder does not exist.");
    const fs::path parent = folder.parent_path();
    // The root folder is its own parent and has no place beside it for the staging folder.
    if (parent.empty() || parent == folder) return TArchiveResult::Fail("The notebook folder cannot be replaced.");
    const fs::space_info space = fs::space(parent, ec);
    // The old notebook stays on the disk during extraction, so the full unpacked size must be free
    // on top of it. If the query fails, the check is skipped.
    if (!ec && space.available < reader->TotalSize())
        return TArchiveResult::Fail("There is not enough free disk space to restore the archive.");

    // Staging shares the notebook's parent so that the swap is a plain rename, not a copy.
    const fs::path staging = HiddenSibling(parent, ".restore");
    if (::mkdir(staging.c_str(), 0700) != 0) return TArchiveResult::Fail(Errno("Cannot create " + staging.string()));
    TArchiveResult extracted = reader->ExtractTo(staging, progress);
    reader.reset();
    if (!extracted.Ok()) {
        fs::remove_all(staging, ec);
        return extracted;
    }
    struct stat st{};
    // Staging was created with mode 0700; it takes over the permissions of the folder it is about
    // to replace.
    if (::stat(folder.c_str(), &st) == 0) ::chmod(staging.c_str(), st.st_mode & 07777);
    fs::path old;
    if (!ExchangeFolders(staging, folder, old, error)) {
        fs::remove_all(staging, ec);
        return TArchiveResult::Fail(error);
    }
    // The former content is deleted only now that the restored folder is in place under the
    // notebook's name.
    fs::remove_all(old, ec);
    SyncPath(parent, true);
    return {};
}

}  // namespace notebook::backup
