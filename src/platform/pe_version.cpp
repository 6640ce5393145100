/*
 * Finds the ProductVersion text in a Windows program file by parsing the PE format directly, so it
 * needs no Windows calls. Both public overloads wrap their input in a Source and hand it to
 * productVersionOf, which goes from the headers to the section table, down the resource tree and
 * to the version resource, where fromVersionInfo picks the text. Three kinds of position occur:
 * offsets in the file, addresses in the loaded image, which fileOffset converts, and offsets
 * inside a buffer already read. Anything malformed or out of range ends in none rather than an
 * exception, because sizes are tested before they are used.
 */
#include "platform/pe_version.h"

#include <algorithm>
#include <fstream>
#include <functional>

namespace {
constexpr std::uint32_t resourceTypeVersion = 16;
// Enough for any real version resource (a few hundred bytes) and any resource tree walked to reach it.
constexpr std::uint64_t maxResourceBytes = 64 * 1024;
// Files with more sections are refused before the table is read, which limits that read to 96 * 40
// = 3840 bytes.
constexpr int maxSections = 96;

// Bytes of the file, read on demand: a program file can be large, its headers and resources are small.
class Source
{
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // `length` bytes at `offset`; none when they do not lie inside the file.
    virtual std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) = 0;
};

class FileSource : public Source
{
public:
    explicit FileSource(const std::filesystem::path& path) : stream(path, std::ios::binary)
    {
        // With the error-code overload a missing file does not throw. The length then stays 0, so
        // any read of at least one byte gives none.
        std::error_code error;
        length = std::filesystem::file_size(path, error);
        if (error)
            length = 0;
    }
    bool good() const { return stream.good(); }
    std::uint64_t size() const override { return length; }
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t count) override
    {
        // Written as a subtraction so that a huge count cannot wrap around, and tested before the
        // vector is allocated, since the count may come straight from the file.
        if (offset > length || count > length - offset)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(count);
        // An earlier short read leaves the stream in a failed state, in which the read after the
        // seek would fail too.
        stream.clear();
        stream.seekg(std::streamoff(offset));
        stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
        if (std::uint64_t(stream.gcount()) != count)
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream stream;
    std::uint64_t length = 0;
};

class MemorySource : public Source
{
public:
    explicit MemorySource(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}
    std::uint64_t size() const override { return bytes.size(); }
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t count) override
    {
        if (offset > bytes.size() || count > bytes.size() - offset)
            return std::nullopt;
        return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(offset),
                                         bytes.begin() + std::ptrdiff_t(offset + count));
    }

private:
    // A reference, not a copy: the caller's vector must outlive this object.
    const std::vector<std::uint8_t>& bytes;
};

// Little-endian reads that fail (none) outside the buffer.
struct View
{
    // Refers to the caller's buffer, which must outlive the View.
    const std::vector<std::uint8_t>& bytes;

    bool has(std::uint64_t offset, std::uint64_t count) const
    {
        // The first test keeps the subtraction from wrapping, so even an offset near the 64-bit
        // limit is answered correctly; productVersionOf relies on that.
        return offset <= bytes.size() && count <= bytes.size() - offset;
    }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return std::uint16_t(bytes[offset] | bytes[offset + 1] << 8);
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
               std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
    }
    // A zero-terminated UTF-16 text starting at `offset` and ending before `end`; none without its zero.
    std::optional<std::u16string> text(std::uint64_t offset, std::uint64_t end, std::uint64_t* after) const
    {
        std::u16string result;
        for (std::uint64_t at = offset; at + 2 <= end; at += 2) {
            const auto unit = u16(at);
            if (!unit)
                return std::nullopt;
            if (*unit == 0) {
                *after = at + 2;
                return result;
            }
            result.push_back(char16_t(*unit));
        }
        return std::nullopt;
    }
};

struct Section
{
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

// The file offset of an address of the loaded image, when a section holds `length` bytes there.
std::optional<std::uint64_t> fileOffset(const std::vector<Section>& sections, std::uint32_t address,
                                        std::uint64_t length)
{
    // Example: a section at address 0x3000 with 0x400 raw bytes at file offset 0x1200 maps 0x3010
    // to 0x1210, for lengths up to 0x3F0. The whole range has to lie in one section.
    for (const Section& section : sections) {
        const std::uint64_t start = section.virtualAddress;
        // What lies past the raw data (up to the virtual size) is zeros in memory, not in the file.
        const std::uint64_t extent = section.rawSize;
        if (address >= start && address - start <= extent && length <= extent - (address - start))
            return std::uint64_t(section.rawOffset) + (address - start);
    }
    return std::nullopt;
}

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays. Blocks are aligned relative to the
// start of the resource, which is offset 0 of the buffer.
constexpr std::uint64_t align4(std::uint64_t offset)
{
    return (offset + 3) & ~std::uint64_t(3);
}

// One block of the version resource: its key, its value and the blocks inside it.
struct Block
{
    // All positions in a Block count from the start of the resource, not from the block.
    std::u16string key;
    std::uint64_t valueStart = 0;
    std::uint64_t valueBytes = 0;
    std::uint16_t type = 0;
    std::uint64_t childrenStart = 0;
    std::uint64_t end = 0;
};

// Parses a block's three 16-bit fields (length, value length, type), its key and the position of
// its value. For the root, the key of 15 characters and its zero end at 6 + 32 = 38, so the value
// starts at 40; with 52 value bytes the children start at 92.
std::optional<Block> blockAt(const View& view, std::uint64_t offset, std::uint64_t limit)
{
    const auto length = view.u16(offset);
    const auto valueLength = view.u16(offset + 2);
    const auto type = view.u16(offset + 4);
    // The length must cover the three fields and stay within the parent. The lower bound also
    // makes eachChild move forward on each round.
    if (!length || !valueLength || !type || *length < 6 || offset + *length > limit)
        return std::nullopt;
    Block block;
    block.end = offset + *length;
    block.type = *type;
    std::uint64_t afterKey = 0;
    const auto key = view.text(offset + 6, block.end, &afterKey);
    if (!key)
        return std::nullopt;
    block.key = *key;
    block.valueStart = align4(afterKey);
    // Text values count characters, binary ones bytes.
    block.valueBytes = block.type == 1 ? std::uint64_t(*valueLength) * 2 : *valueLength;
    // The value is cut off at the block's end, or to nothing if the padding already passes it.
    // Readers of the value therefore stay inside the buffer.
    block.valueBytes =
        std::min(block.valueBytes, block.end > block.valueStart ? block.end - block.valueStart : 0);
    block.childrenStart = align4(block.valueStart + block.valueBytes);
    return block;
}

// Calls `visit` for each block inside `parent`, in order, until it returns false.
void eachChild(const View& view, const Block& parent, const std::function<bool(const Block&)>& visit)
{
    for (std::uint64_t at = parent.childrenStart; at + 6 <= parent.end;) {
        const std::optional<Block> child = blockAt(view, at, parent.end);
        if (!child || !visit(*child))
            return;
        at = align4(child->end);
    }
}

// Gives four lower-case digits with leading zeros: 0x0409 becomes "0409".
std::u16string hex4(std::uint16_t value)
{
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    for (int shift = 12; shift >= 0; shift -= 4)
        text.push_back(digits[(value >> shift) & 0xF]);
    return text;
}

// Collects the string tables and the translation in a first pass, since either may come first in
// the resource, and only then chooses a table and reads its ProductVersion.
std::optional<std::u16string> fromVersionInfo(const std::vector<std::uint8_t>& bytes)
{
    const View view{bytes};
    const std::optional<Block> root = blockAt(view, 0, bytes.size());
    if (!root || root->key != u"VS_VERSION_INFO")
        return std::nullopt;
    std::optional<std::u16string> language; // "040904b0": the first translation's language and code page
    std::vector<Block> tables;
    eachChild(view, *root, [&](const Block& child) {
        if (child.key == u"StringFileInfo") {
            eachChild(view, child, [&](const Block& table) {
                tables.push_back(table);
                return true;
            });
        } else if (child.key == u"VarFileInfo") {
            eachChild(view, child, [&](const Block& variable) {
                // The first two 16-bit numbers are language and code page: 0x0409 and 0x04b0
                // become "040904b0", the form in which string tables are named.
                const auto lang = view.u16(variable.valueStart);
                const auto page = view.u16(variable.valueStart + 2);
                if (variable.key == u"Translation" && variable.valueBytes >= 4 && lang && page)
                    language = hex4(*lang) + hex4(*page);
                return !language;
            });
        }
        return true;
    });
    const Block* table = tables.empty() ? nullptr : &tables.front();
    // When a translation is given, only the table of that name will do; there is no falling back
    // to another language. The first table is used only when no translation was found.
    if (language) {
        const auto named = std::find_if(tables.begin(), tables.end(), [&](const Block& candidate) {
            std::u16string key = candidate.key;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](char16_t c) { return c >= u'A' && c <= u'F' ? char16_t(c - u'A' + u'a') : c; });
            return key == *language;
        });
        table = named != tables.end() ? &*named : nullptr;
    }
    if (!table)
        return std::nullopt;
    std::optional<std::u16string> version;
    eachChild(view, *table, [&](const Block& entry) {
        if (entry.key != u"ProductVersion")
            return true;
        std::u16string value;
        // The value ends at a zero or at its last byte, so a missing terminator is accepted here.
        // The dereference always has a value, because blockAt kept the range inside the buffer.
        for (std::uint64_t at = entry.valueStart; at + 2 <= entry.valueStart + entry.valueBytes; at += 2) {
            const char16_t unit = char16_t(*view.u16(at));
            if (unit == 0)
                break;
            value.push_back(unit);
        }
        version = value;
        return false;
    });
    if (!version || version->empty())
        return std::nullopt;
    // Build metadata after a plus sign is dropped: "1.2.3+45" gives "1.2.3".
    if (const auto plus = version->find(u'+'); plus != std::u16string::npos)
        version->resize(plus);
    return version;
}

// The data of the first entry of a resource directory with `id` (any id when none), following
// subdirectories down to a data entry: its address in the image and its size.
struct DataEntry
{
    // An address in the loaded image, unlike the other offsets in the tree, so it has to pass
    // through fileOffset.
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

std::optional<DataEntry> resourceData(const View& tree, std::uint64_t directory,
                                      std::optional<std::uint32_t> id, int depth)
{
    const auto named = tree.u16(directory + 12);
    const auto numbered = tree.u16(directory + 14);
    // A resource tree has three levels: type, name and language, at depths 0 to 2. The limit also
    // ends a tree whose subdirectories point back to themselves.
    if (depth > 2 || !named || !numbered)
        return std::nullopt;
    const int entries = *named + *numbered;
    for (int i = 0; i < entries; ++i) {
        // Entries of 8 bytes follow the 16-byte directory header, named ones first and then
        // numbered ones.
        const std::uint64_t entry = directory + 16 + std::uint64_t(i) * 8;
        const auto name = tree.u32(entry);
        const auto target = tree.u32(entry + 4);
        if (!name || !target)
            return std::nullopt;
        // The top bit marks an entry identified by a text, which can never match a numeric id.
        if (id && ((*name & 0x80000000u) || *name != *id))
            continue;
        // The top bit of the target marks a subdirectory, and the remaining bits are its offset in
        // the tree. Below the top level any id will do, so the first name and language win, and
        // their result is final.
        if (*target & 0x80000000u)
            return resourceData(tree, *target & 0x7FFFFFFFu, std::nullopt, depth + 1);
        const auto address = tree.u32(*target);
        const auto size = tree.u32(*target + 4);
        if (!address || !size)
            return std::nullopt;
        return DataEntry{*address, *size};
    }
    return std::nullopt;
}

std::optional<std::u16string> productVersionOf(Source& file)
{
    const auto dos = file.read(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
        return std::nullopt;
    // The dereferences here and in the COFF header always have a value, because read returns
    // either all the requested bytes or none.
    const std::uint32_t pe = *View{*dos}.u32(0x3C);
    const auto coff = file.read(pe, 24);
    if (!coff || !std::equal(coff->begin(), coff->begin() + 4, "PE\0\0"))
        return std::nullopt;
    const View coffView{*coff};
    const int sectionCount = *coffView.u16(6);
    const std::uint16_t optionalSize = *coffView.u16(20);
    if (sectionCount > maxSections)
        return std::nullopt;
    const auto optional = file.read(std::uint64_t(pe) + 24, optionalSize);
    if (!optional)
        return std::nullopt;
    const View header{*optional};
    const auto magic = header.u16(0);
    // The data directories: the count, then eight bytes each; the resource table is the third.
    const std::uint64_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    const auto count = header.u32(directories - 4);
    const auto resourceAddress = header.u32(directories + 2 * 8);
    const auto resourceSize = header.u32(directories + 2 * 8 + 4);
    if (!directories || !count || *count < 3 || !resourceAddress || !resourceSize || *resourceAddress == 0)
        return std::nullopt;

    const auto table = file.read(std::uint64_t(pe) + 24 + optionalSize, std::uint64_t(sectionCount) * 40);
    if (!table)
        return std::nullopt;
    std::vector<Section> sections;
    const View tableView{*table};
    for (int i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = std::uint64_t(i) * 40;
        // The file stores the virtual size before the address, so the offsets run 12, 8, 16, 20 to
        // match the order of Section's members.
        sections.push_back({*tableView.u32(at + 12), *tableView.u32(at + 8), *tableView.u32(at + 16),
                            *tableView.u32(at + 20)});
    }
    // Only the start of a large resource section is read. If an entry needed on the way lies
    // beyond that, the result is none.
    const std::uint64_t treeBytes = std::min<std::uint64_t>(*resourceSize, maxResourceBytes);
    const auto treeOffset = fileOffset(sections, *resourceAddress, treeBytes);
    const auto tree = treeOffset ? file.read(*treeOffset, treeBytes) : std::nullopt;
    if (!tree)
        return std::nullopt;
    const auto data = resourceData(View{*tree}, 0, resourceTypeVersion, 0);
    // Checked before the read, so a false size in the data entry cannot make it large.
    if (!data || data->size > maxResourceBytes)
        return std::nullopt;
    const auto dataOffset = fileOffset(sections, data->address, data->size);
    const auto info = dataOffset ? file.read(*dataOffset, data->size) : std::nullopt;
    return info ? fromVersionInfo(*info) : std::nullopt;
}
} // namespace

std::optional<std::u16string> PeVersion::productVersion(const std::filesystem::path& path)
{
    FileSource file(path);
    if (!file.good())
        return std::nullopt;
    return productVersionOf(file);
}

// The source refers to `file` directly, which is enough because the result is complete before this
// call returns.
std::optional<std::u16string> PeVersion::productVersion(const std::vector<std::uint8_t>& file)
{
    MemorySource source(file);
    return productVersionOf(source);
}
