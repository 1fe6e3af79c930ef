/*
 * Maps registry keys and values onto folders and files under the configuration folder. Walk goes
 * from RegistryFolder through the root's folder and then each component with OpenChildFolder,
 * creating missing levels when asked, and keeps only the final folder's descriptor in the key.
 * Reads use FindValueFiles and CurrentValueFile to pick the newest file of the value under either
 * suffix, then open it without blocking. Writes replace the chosen file through
 * WriteFileAtomically, then delete every other file of that value. A string written under
 * HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run is also turned into an autostart
 * desktop entry.
 */
#include "registry.h"

#include "file_descriptor.h"
#include "paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The suffix is the value's type and the stem before it is the value's name, so "Color.REG_SZ" and
// "COLOR.REG_BINARY" are both files of the value "color".
constexpr const char* kBinarySuffix = ".REG_BINARY";
constexpr const char* kStringSuffix = ".REG_SZ";

// Only ASCII letters fold, so bytes of UTF-8 names compare exactly and "É" and "é" stay different
// names.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name that stays one entry inside its folder.
bool IsPlainName(const std::string& name)
{
    // A std::string can hold '\0', and c_str() would cut the name at it and name a different file.
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// openat would treat "." as the same folder and ".." as its parent, so both are refused, together
// with the empty name.
bool IsValidComponent(const std::string& name) { return !name.empty() && name != "." && name != ".." && IsPlainName(name); }

// Names in the folder, read through a descriptor of its own so that scans never share a
// directory position.
std::vector<std::string> ListFolder(int folderFd)
{
    std::vector<std::string> names;
    // Reopening "." gives a fresh descriptor, which fdopendir takes over and closedir closes, so
    // the caller's folderFd stays open and keeps its position.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return names;
    DIR* folder = ::fdopendir(listFd);
    // When fdopendir fails, the descriptor still belongs to this function and has to be closed
    // here.
    if (!folder) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(folder);
    // Sorting makes the choice among case variants the same on every run. The order is by byte, so
    // "SOFTWARE" comes before "Software".
    std::sort(names.begin(), names.end());
    return names;
}

CFileDescriptor OpenFolder(int parentFd, const std::string& name)
{
    return CFileDescriptor(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The sub-folder whose name matches without regard to case; the exact spelling first.
CFileDescriptor OpenChildFolder(int parentFd, const std::string& name, bool create)
{
    // The first pass looks for an existing folder. When there is none and create is set, mkdirat
    // runs and the second pass opens whatever now exists. For example, asking for "Software" opens
    // an existing "SOFTWARE" through the case-insensitive scan and creates nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (CFileDescriptor exact = OpenFolder(parentFd, name); exact.Valid())
            return exact;
        for (const std::string& entry : ListFolder(parentFd)) {
            if (!EqualsIgnoringCase(entry, name))
                continue;
            if (CFileDescriptor match = OpenFolder(parentFd, entry); match.Valid())
                return match;
        }
        // A folder made by someone else in between is found on the second pass.
        if (!create || (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST))
            break;
    }
    // Also reached when the name is taken by something that is not a folder. mkdirat then fails
    // with EEXIST, and neither pass can open a folder.
    return {};
}

// One file found for a value: its name on disk, its type from the suffix, and its modification
// time for choosing among duplicates.
struct ValueFile {
    std::string fileName;
    RegistryValueType type;
    timespec modified;
};

// Every regular file holding the value, under either type and any letter case.
std::vector<ValueFile> FindValueFiles(int folderFd, const std::string& name)
{
    std::vector<ValueFile> files;
    for (const std::string& entry : ListFolder(folderFd)) {
        RegistryValueType type;
        std::string stem;
        if (EndsWith(entry, kBinarySuffix)) {
            type = RegistryValueType::Binary;
            stem = entry.substr(0, entry.size() - std::strlen(kBinarySuffix));
        } else if (EndsWith(entry, kStringSuffix)) {
            type = RegistryValueType::String;
            stem = entry.substr(0, entry.size() - std::strlen(kStringSuffix));
        } else {
            // Names with neither suffix are skipped, which includes the ".lumora-…tmp" files of
            // WriteFileAtomically.
            continue;
        }
        struct stat info {};
        // fstatat with flag 0 follows symbolic links. A link to a regular file counts as a value
        // file, while links to folders and dangling links are dropped.
        if (!EqualsIgnoringCase(stem, name) || ::fstatat(folderFd, entry.c_str(), &info, 0) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        files.push_back({entry, type, info.st_mtim});
    }
    return files;
}

// Seconds decide first and nanoseconds only break a tie. Equal times are not newer.
bool IsNewer(const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec; }

// When a crash or an outside tool left several files for one value, the newest holds it.
const ValueFile* CurrentValueFile(const std::vector<ValueFile>& files)
{
    const ValueFile* current = nullptr;
    for (const ValueFile& file : files) {
        // The strict comparison keeps the first of several files with equal times, which is the
        // first in sorted name order.
        if (!current || IsNewer(file.modified, current->modified))
            current = &file;
    }
    return current;
}

// Opened without blocking, so a FIFO or device planted under a value's name is refused.
CFileDescriptor OpenValueFile(int folderFd, const std::string& name)
{
    const std::vector<ValueFile> files = FindValueFiles(folderFd, name);
    const ValueFile* current = CurrentValueFile(files);
    if (!current)
        return {};
    // The file may have been replaced since it was listed, so the fstat below checks the file that
    // was actually opened. O_NOCTTY keeps a terminal from becoming the controlling terminal.
    CFileDescriptor fd(::openat(folderFd, current->fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    // A short write advances and goes on, and EINTR retries. A write of zero bytes counts as
    // failure, so the loop cannot spin.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Readers see the old file or the new one, never a part: temp file, fsync, rename.
bool WriteFileAtomically(int folderFd, const std::string& fileName, const void* data, std::size_t size)
{
    static std::atomic<unsigned> s_counter{0};  // any thread may write; only makes temp names unique
    std::string tempName;
    CFileDescriptor fd;
    // With O_EXCL, an existing temp name fails with EEXIST, for example one left by an earlier
    // process with the same pid. The next counter value is then tried, up to 100 names. Any other
    // error gives up at once.
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        tempName = ".lumora-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++) + ".tmp";
        fd.Reset(::openat(folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.Valid() && errno != EEXIST)
            return false;
    }
    if (!fd.Valid())
        return false;
    // The fsync comes before the rename, so the name never points at a file whose data is not yet
    // on disk.
    bool ok = WriteAll(fd.Get(), static_cast<const char*>(data), size) && ::fsync(fd.Get()) == 0;
    // The close result is kept as well, since a write error can surface only there.
    ok = ::close(fd.Release()) == 0 && ok;
    // The temp file is in the same folder as the target, so renameat replaces the target in one
    // step on one filesystem.
    ok = ok && ::renameat(folderFd, tempName.c_str(), folderFd, fileName.c_str()) == 0;
    if (!ok) {
        ::unlinkat(folderFd, tempName.c_str(), 0);
        return false;
    }
    ::fsync(folderFd);
    return true;
}

// Only HKEY_CURRENT_USER qualifies, and each of the five components may match in any case, so
// {"software", "MICROSOFT", "Windows", "CurrentVersion", "run"} is the Run key.
bool IsRunKey(RegistryRoot root, const std::vector<std::string>& components)
{
    static const char* const kRunPath[] = {"Software", "Microsoft", "Windows", "CurrentVersion", "Run"};
    if (root != RegistryRoot::CurrentUser || components.size() != std::size(kRunPath))
        return false;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (!EqualsIgnoringCase(components[i], kRunPath[i]))
            return false;
    }
    return true;
}

// A Run value is a command line: a program path, quoted when it holds blanks, then
// arguments separated by blanks. The path runs to the last quotation mark, so a folder
// whose name holds quotation marks keeps them.
std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> words;
    std::string rest;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const std::size_t close = commandLine.rfind('"');
        if (close == 0) {
            // A lone opening quotation mark makes the whole rest of the line the path, with no
            // arguments after it.
            words.push_back(commandLine.substr(1));
        } else {
            words.push_back(commandLine.substr(1, close - 1));
            rest = commandLine.substr(close + 1);
        }
    } else {
        rest = commandLine;
    }
    std::size_t start = 0;
    while (start < rest.size()) {
        // Only the space character separates words, so a tab stays inside a word.
        const std::size_t blank = rest.find(' ', start);
        const std::size_t end = blank == std::string::npos ? rest.size() : blank;
        if (end > start)
            words.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// One argument of an Exec key: '%' doubled (field codes), quoted when it holds a reserved
// character, with '"', '`', '$' and '\' escaped inside the quotes.
std::string QuoteExecArgument(const std::string& argument, bool alwaysQuote)
{
    std::string escaped;
    // An empty argument is quoted so that it does not vanish from the Exec line.
    bool needsQuotes = alwaysQuote || argument.empty();
    for (char c : argument) {
        // Example: the argument 50% $HOME becomes "50%% \$HOME", quoted because it holds a blank
        // and a '$'.
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c))
            needsQuotes = true;
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            escaped += '\\';
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return needsQuotes ? '"' + escaped + '"' : escaped;
}

// The string escapes of a desktop entry value, applied after the Exec quoting.
std::string EscapeEntryValue(const std::string& value)
{
    // Backslashes are doubled once more here, so `\$` from QuoteExecArgument is written to the
    // file as `\\$`.
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

bool WriteAutostartEntry(const std::string& name, const char* data, std::size_t size)
{
    // The value need not end in a NUL. strnlen stops at the first NUL within size bytes, so a
    // REG_SZ with its terminator yields just the text.
    const std::vector<std::string> words = SplitCommandLine(std::string(data, strnlen(data, size)));
    const std::string folder = AutostartFolder();
    // A failure here fails WriteValue, even though the value file itself has already been
    // replaced.
    if (words.empty() || words[0].empty() || folder.empty() || !CreateFolderTree(folder))
        return false;
    std::string exec;
    for (std::size_t i = 0; i < words.size(); ++i)
        exec += (i ? " " : "") + QuoteExecArgument(words[i], i == 0);
    // The entry's Name and its file name both come from the value name, so the value "Tool" gives
    // Tool.desktop.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeEntryValue(name) +
                              "\nExec=" + EscapeEntryValue(exec) + "\n";
    const CFileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folderFd.Valid() && WriteFileAtomically(folderFd.Get(), name + ".desktop", entry.data(), entry.size());
}

}  // namespace

const char* RegistryRootName(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryRoot::CurrentConfig: return "HKEY_CURRENT_CONFIG";
    case RegistryRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    }
    // Reached only for a value outside the enumerators.
    return "HKEY_LOCAL_MACHINE";
}

std::string RegistryFolder()
{
    const std::string config = ConfigHome();
    // An empty configuration home gives an empty registry folder, which Walk treats as failure.
    return config.empty() ? config : config + "/lumora/registry";
}

std::string AutostartFolder()
{
    const std::string config = ConfigHome();
    return config.empty() ? config : config + "/autostart";
}

CRegistryKey::~CRegistryKey() { Close(); }

// The source is left without a folder, so only this object closes the descriptor.
CRegistryKey::CRegistryKey(CRegistryKey&& other) noexcept
    : m_folderFd(std::exchange(other.m_folderFd, -1)), m_isRunKey(other.m_isRunKey)
{
}

CRegistryKey& CRegistryKey::operator=(CRegistryKey&& other) noexcept
{
    // Without the self-move check, Close would close the very descriptor that is about to be kept.
    if (this != &other) {
        Close();
        m_folderFd = std::exchange(other.m_folderFd, -1);
        m_isRunKey = other.m_isRunKey;
    }
    return *this;
}

bool CRegistryKey::Open(RegistryRoot root, const std::vector<std::string>& components)
{
    return Walk(root, components, false);
}

bool CRegistryKey::Create(RegistryRoot root, const std::vector<std::string>& components)
{
    return Walk(root, components, true);
}

void CRegistryKey::Close()
{
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
    m_isRunKey = false;
}

bool CRegistryKey::Walk(RegistryRoot root, const std::vector<std::string>& components, bool create)
{
    // Closing first means a failed Open or Create leaves the key closed rather than still on its
    // previous folder.
    Close();
    if (!std::all_of(components.begin(), components.end(), IsValidComponent))
        return false;
    const std::string base = RegistryFolder();
    // Only the base folder is created with parents by CreateFolderTree. Each level below goes
    // through OpenChildFolder, so existing case variants are reused instead of getting a twin
    // folder.
    if (base.empty() || (create && !CreateFolderTree(base)))
        return false;
    CFileDescriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        return false;
    // Each level's descriptor only serves to open the next level below it.
    folder = OpenChildFolder(folder.Get(), RegistryRootName(root), create);
    for (const std::string& component : components) {
        if (!folder.Valid())
            return false;
        folder = OpenChildFolder(folder.Get(), component, create);
    }
    if (!folder.Valid())
        return false;
    m_folderFd = folder.Release();
    // Whether this is the Run key is decided from the names as given, not as spelled on disk.
    m_isRunKey = IsRunKey(root, components);
    return true;
}

std::optional<std::size_t> CRegistryKey::ValueSize(const std::string& name) const
{
    if (!IsOpen() || !IsPlainName(name))
        return std::nullopt;
    // The size is measured on the opened descriptor, so it is the size of the file a read would
    // choose.
    const CFileDescriptor fd = OpenValueFile(m_folderFd, name);
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0)
        return std::nullopt;
    return static_cast<std::size_t>(info.st_size);
}

std::optional<std::size_t> CRegistryKey::ReadValue(const std::string& name, void* buffer, std::size_t capacity) const
{
    if (!IsOpen() || !IsPlainName(name))
        return std::nullopt;
    const CFileDescriptor fd = OpenValueFile(m_folderFd, name);
    if (!fd.Valid())
        return std::nullopt;
    std::size_t total = 0;
    // Reading stops at capacity or at end of file. A value larger than the buffer is cut short,
    // and the only sign is a count equal to capacity.
    while (total < capacity) {
        const ssize_t got = ::read(fd.Get(), static_cast<char*>(buffer) + total, capacity - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

bool CRegistryKey::WriteValue(const std::string& name, RegistryValueType type, const void* data, std::size_t size)
{
    if (!IsOpen() || !IsPlainName(name))
        return false;
    const std::vector<ValueFile> files = FindValueFiles(m_folderFd, name);
    // The value keeps the spelling it was first written with, as in the registry.
    std::string target = name + (type == RegistryValueType::Binary ? kBinarySuffix : kStringSuffix);
    // Example: with "Color.REG_SZ" on disk, WriteValue("COLOR", String) rewrites "Color.REG_SZ".
    // WriteValue("COLOR", Binary) instead creates "COLOR.REG_BINARY" and then deletes
    // "Color.REG_SZ".
    if (const ValueFile* current = CurrentValueFile(files); current && current->type == type)
        target = current->fileName;
    if (!WriteFileAtomically(m_folderFd, target, data, size))
        return false;
    // Other files are removed only after the new one is in place. If the process dies in between,
    // the duplicates left behind are resolved by CurrentValueFile by time.
    for (const ValueFile& file : files) {
        if (file.fileName != target)
            ::unlinkat(m_folderFd, file.fileName.c_str(), 0);
    }
    // The autostart result becomes the result, so false here can mean the value was stored but its
    // entry was not.
    if (m_isRunKey && type == RegistryValueType::String)
        return WriteAutostartEntry(name, static_cast<const char*>(data), size);
    return true;
}

}  // namespace platform
