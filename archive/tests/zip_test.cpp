/*
 * Tests the ZIP reader against archives made by outside tools. A fixture folder is built once per
 * run. Each test loads archives from it into memory, opens them through Reader over a
 * MemorySource, and compares names, sizes and member bytes with the source files the archives were
 * made from. Damaged archives are made by patching bytes at offsets found by scanning for record
 * signatures. Each kind of damage must be refused at a set stage: opening, the local header check,
 * opening the member or reading it. TailSource fakes a huge archive of zeros with a crafted end,
 * and MemorySource can fail reads in a byte range and counts its reads.
 */
#include "archive/zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "testing/memory_source.hpp"

namespace veln::zip {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::Eq;
using testing::HasSubstr;

// Reads the whole file. A file that cannot be opened gives an empty result rather than an error,
// so a missing fixture shows up as a mismatch in the comparison.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the characters of text as bytes, for comparing with member data.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The archives come from zip_fixtures.py (Python's zipfile and Info-ZIP's zip),
// written once per run into a temporary folder, or taken ready-made from the
// folder VELN_ZIP_FIXTURES names (a Windows build cannot start the Linux tools).
struct FixtureFolder {
    // Empty when the fixture script failed, in which case SetUp skips or fails each test.
    std::optional<fs::path> dir;
    // True only for a folder this process made, which the destructor removes; a folder named by
    // VELN_ZIP_FIXTURES is left alone.
    bool owned = false;

    FixtureFolder() {
        // A ready folder is used as it is, and the script is not run.
        if (const char* ready = std::getenv("VELN_ZIP_FIXTURES")) {
            dir = ready;
            return;
        }
        // A random number in the name keeps separate runs from sharing one folder.
        const fs::path made = fs::temp_directory_path() / ("veln-zip-" + std::to_string(std::random_device{}()));
        fs::create_directories(made);
        owned = true;
        dir = made;
        // The script is looked up next to this source file, through the path the compiler records
        // in __FILE__.
        const fs::path script = fs::path(__FILE__).parent_path() / "zip_fixtures.py";
        const std::string command = "python3 \"" + script.string() + "\" \"" + made.string() + "\"";
        // A nonzero status from the shell discards the path, so fixtures() reports no folder.
        if (std::system(command.c_str()) != 0) dir.reset();
    }
    ~FixtureFolder() {
        std::error_code ignored;
        if (owned) fs::remove_all(*dir, ignored);
    }
};

// Built on the first call only, so the script runs at most once per test process however many
// tests ask; an owned folder is removed at program exit.
const std::optional<fs::path>& fixtures() {
    static const FixtureFolder folder;
    return folder.dir;
}

class ZipTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder must also hold a file named done; a folder without it, ready-made or not,
        // counts as unfinished.
        if (!fixtures() || !fs::exists(*fixtures() / "done")) {
#ifdef _WIN32
            GTEST_SKIP() << "no ZIP fixtures: set VELN_ZIP_FIXTURES to a folder made by zip_fixtures.py";
#else
            FAIL() << "zip_fixtures.py failed (python3 and zip are needed)";
#endif
        }
    }

    static Bytes load(const std::string& name) { return read_file(*fixtures() / name); }
    // The files each archive was made from sit under src, so the expected bytes come from the same
    // source as the archive's.
    static Bytes source_file(const std::string& name) { return read_file(*fixtures() / "src" / name); }
};

// The Reader takes ownership of the MemorySource holding the bytes.
ZipResult<Reader> open_bytes(Bytes bytes) { return Reader::open(std::make_unique<MemorySource>(std::move(bytes))); }

// Reads a member to its end in pieces of `chunk` bytes.
IoResult<Bytes> drain(MemberReader& member, std::size_t chunk = 8192) {
    Bytes out;
    Bytes buffer(chunk);
    for (;;) {
        // A read may fill less than the buffer, so only the first got bytes are appended; a result
        // of 0 marks the member's end, and an error drops what was gathered.
        const auto got = member.read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

// The member's whole data, or the text of the failure.
std::expected<Bytes, std::string> contents(Reader& zip, std::string_view name, std::size_t chunk = 8192) {
    // Each of the three steps fails with its own prefix (missing, open:, read:), so a failed
    // comparison shows which step broke.
    const auto index = zip.find(name);
    if (!index) return std::unexpected("missing " + std::string(name));
    auto member = zip.open_member(*index);
    if (!member) return std::unexpected("open: " + member.error().description);
    auto data = drain(*member, chunk);
    if (!data) return std::unexpected("read: " + data.error().text);
    return *data;
}

// Little-endian, as ZIP stores its numbers: bytes 01 02 03 04 give 0x04030201.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// Writes the low size bytes of value in little-endian order; e.g. size 2 of 0x1234 puts 0x34 then
// 0x12, and higher bytes are dropped.
void put(Bytes& b, std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offsets of every record with the signature "PK" c d; the small archives
// patched here hold no such bytes in their data.
std::vector<std::size_t> records(const Bytes& b, std::uint8_t c, std::uint8_t d) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == c && b[i + 3] == d) at.push_back(i);
    return at;
}
// Central headers carry "PK" 1 2, local headers "PK" 3 4 and the end record "PK" 5 6; at() throws
// when the archive has fewer than i + 1 such records.
std::size_t central(const Bytes& b, std::size_t i) { return records(b, 1, 2).at(i); }
std::size_t local(const Bytes& b, std::size_t i) { return records(b, 3, 4).at(i); }
std::size_t end_record(const Bytes& b) { return records(b, 5, 6).at(0); }
std::size_t data_of(const Bytes& b, std::size_t i) {
    const std::size_t h = local(b, i);
    // Data starts after the 30-byte fixed local header, the name (length at +26) and the extra
    // field (length at +28); e.g. a 5-byte name with no extra puts the data 35 bytes past the
    // header.
    return h + 30 + get16(b, h + 26) + get16(b, h + 28);
}

template <class T>
void expect_invalid(const ZipResult<T>& result, const testing::Matcher<std::string>& text) {
    // The ASSERT returns from this helper only, so the calling loop goes on with its next case.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ZipError::Kind::invalid);
    EXPECT_THAT(result.error().description, text);
}

// The order every fixture archive lists its members in; big.bin is index 2, which the error and
// buffer tests rely on.
const std::vector<std::string> member_names = {"hello.txt", "empty.txt", "big.bin", "sub/deep.txt"};

TEST_F(ZipTest, ReadsWhatEachWriterWrote) {
    const struct {
        const char* archive;
        bool descriptors;  // every member has flag bit 3
        bool zip64_end;    // the archive has a ZIP64 end record
    } cases[] = {
        {"py_stored.zip", false, false}, {"py_deflated.zip", false, false},   {"py_zip64.zip", false, false},
        {"py_stream.zip", true, false},  {"py_comment.zip", false, false},    {"iz_deflated.zip", false, false},
        {"iz_stored.zip", false, false}, {"iz_descriptors.zip", true, false}, {"iz_zip64.zip", false, true},
        {"iz_stream.zip", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const Bytes bytes = load(c.archive);
        // A ZIP64 end record has the signature "PK" 6 6; only iz_zip64.zip is expected to hold
        // one.
        EXPECT_EQ(!records(bytes, 6, 6).empty(), c.zip64_end);
        auto zip = open_bytes(bytes);
        ASSERT_TRUE(zip) << zip.error().description;
        ASSERT_EQ(zip->entries().size(), member_names.size());
        for (std::size_t i = 0; i < member_names.size(); ++i) {
            const Entry& entry = zip->entries()[i];
            EXPECT_EQ(entry.name, member_names[i]);
            // Flag bit 3 (value 8) marks a member whose sizes and CRC follow its data rather than
            // sit in the local header.
            EXPECT_EQ((entry.flags & 8) != 0, c.descriptors) << entry.name;
            const Bytes want = source_file(member_names[i]);
            EXPECT_EQ(entry.uncompressed_size, want.size());
            EXPECT_EQ(contents(*zip, member_names[i]), want) << entry.name;
        }
    }
}

TEST_F(ZipTest, ReadsInPiecesOfAnySize) {
    const Bytes want = source_file("big.bin");
    for (const char* archive : {"py_stored.zip", "py_deflated.zip"}) {
        auto zip = open_bytes(load(archive));
        ASSERT_TRUE(zip);
        // Sizes around 8192, the default chunk of drain, plus 1 byte and 1 MiB. Together they
        // cover reads that end mid-buffer, exactly on a buffer's end and just past it.
        for (const std::size_t chunk : {1u, 7u, 8191u, 8192u, 8193u, 1u << 20}) {
            SCOPED_TRACE(std::string(archive) + " chunk " + std::to_string(chunk));
            EXPECT_EQ(contents(*zip, "big.bin", chunk), want);
        }
    }
}

TEST_F(ZipTest, ReadsZip64FieldsInTheirOrder) {
    auto zip = open_bytes(load("crafted_zip64.zip"));
    ASSERT_TRUE(zip) << zip.error().description;
    ASSERT_EQ(zip->entries().size(), 2u);
    const Entry& second = zip->entries()[1];
    EXPECT_EQ(second.uncompressed_size, 2100u);
    // The 30 fixed header bytes, the 9-byte name first.txt and its 6 data bytes give 45. This
    // holds only if the first member has no local extra field and its data is stored as is.
    EXPECT_EQ(second.local_header_offset, 30u + 9 + 6);
    // 300 repetitions of the 7-byte "second " make 2100 bytes, which compress to well under 100.
    EXPECT_LT(second.compressed_size, 100u);
    EXPECT_EQ(contents(*zip, "first.txt"), bytes_of("first\n"));
    std::string many;
    for (int i = 0; i < 300; ++i) many += "second ";
    EXPECT_EQ(contents(*zip, "second.txt"), bytes_of(many));
}

TEST_F(ZipTest, OpensMoreMembersThanTheClassicRecordCounts) {
    auto zip = open_bytes(load("many.zip"));
    ASSERT_TRUE(zip) << zip.error().description;
    // 65536 members exceed the 16-bit counts of the classic end record, whose largest value is
    // 65535, so the count must come from elsewhere; the last index is 65535.
    ASSERT_EQ(zip->entries().size(), 65536u);
    EXPECT_EQ(zip->find("65535"), 65535u);
    EXPECT_EQ(zip->entries()[65535].name, "65535");
    EXPECT_EQ(contents(*zip, "65535"), bytes_of("shared"));
}

TEST_F(ZipTest, DecodesNames) {
    auto from_zip = open_bytes(load("cp437_zip.zip"));
    ASSERT_TRUE(from_zip);
    EXPECT_EQ(from_zip->entries().at(0).name, "\xC3\xBCx.txt");  // 0x81 is u with diaeresis

    auto all = open_bytes(load("cp437_all.zip"));
    ASSERT_TRUE(all);
    // The expected decoded name is read from a text file in the fixture folder.
    const Bytes want = read_file(*fixtures() / "cp437_all.txt");
    EXPECT_EQ(all->entries().at(0).name, std::string(want.begin(), want.end()));

    auto utf8 = open_bytes(load("utf8.zip"));
    ASSERT_TRUE(utf8);
    // Bit 11 (0x800) marks the name as UTF-8, so it is kept as it stands rather than converted.
    EXPECT_NE(utf8->entries().at(0).flags & 0x800, 0);
    EXPECT_EQ(utf8->entries().at(0).name, "na\xC3\xAFve/\xE6\x97\xA5\xE6\x9C\xAC.txt");
}

TEST_F(ZipTest, RefusesAFlaggedUtf8NameThatIsNotUtf8) {
    Bytes bytes = load("utf8.zip");
    // 46 is the fixed central header size, so +2 is the name's third byte; 0xFF never occurs in
    // valid UTF-8.
    bytes[central(bytes, 0) + 46 + 2] = 0xFF;  // inside the "ï" of the central name
    expect_invalid(open_bytes(bytes), HasSubstr("UTF-8"));
}

TEST_F(ZipTest, FindsExactNamesAndTheLastOfARepeatedOne) {
    auto zip = open_bytes(load("dupes.zip"));
    ASSERT_TRUE(zip);
    // same.txt occurs more than once; find gives index 2, the later entry, and its data.
    EXPECT_EQ(zip->find("same.txt"), 2u);
    EXPECT_EQ(contents(*zip, "same.txt"), bytes_of("second"));
    EXPECT_EQ(zip->find("other.txt"), 1u);
    // Matching is exact: a different case, a missing suffix, a trailing space and the empty name
    // all miss.
    for (const char* absent : {"SAME.TXT", "same", "same.txt ", ""})
        EXPECT_EQ(zip->find(absent), std::nullopt) << absent;
}

TEST_F(ZipTest, RefusesEncryptedMembers) {
    auto zip = open_bytes(load("encrypted.zip"));
    ASSERT_TRUE(zip);
    for (std::size_t i = 0; i < zip->entries().size(); ++i) {
        EXPECT_TRUE(zip->entries()[i].encrypted());
        // The local header of an encrypted member still checks out; the refusal comes only when
        // its data is opened.
        EXPECT_TRUE(zip->check_local_header(i));
        const auto member = zip->open_member(i);
        ASSERT_FALSE(member);
        EXPECT_EQ(member.error().kind, ZipError::Kind::unsupported);
        EXPECT_EQ(member.error().description, "encrypted files are not supported");
    }
}

TEST_F(ZipTest, RefusesOtherMethodsNamingThem) {
    // Each archive is paired with the method number the error must carry.
    for (const auto& [archive, method] : {std::pair{"bzip2.zip", 12}, std::pair{"lzma.zip", 14}}) {
        SCOPED_TRACE(archive);
        auto zip = open_bytes(load(archive));
        ASSERT_TRUE(zip);
        const auto member = zip->open_member(0);
        ASSERT_FALSE(member);
        EXPECT_EQ(member.error().kind, ZipError::Kind::method);
        EXPECT_EQ(member.error().method, method);
    }
}

TEST_F(ZipTest, RefusesAnIndexPastTheEnd) {
    auto zip = open_bytes(load("base.zip"));
    ASSERT_TRUE(zip);
    // base.zip has two members, so 2 is one past the last.
    EXPECT_EQ(zip->check_local_header(2).error().kind, ZipError::Kind::not_found);
    EXPECT_EQ(zip->open_member(2).error().kind, ZipError::Kind::not_found);
}

// Where a damaged archive must be refused.
enum class Stage { open, local_header, open_member, read };

TEST_F(ZipTest, RefusesDamagedArchives) {
    using Patch = std::function<void(Bytes&)>;
    // In base.zip member 0 (a.txt) is stored and member 1 (b.txt) deflated;
    // in crafted_zip64.zip member 1 keeps its sizes and offset in a ZIP64 field.
    const auto zip64_field = [](const Bytes& b) { return central(b, 1) + 46 + 10; };
    // Each case names the stage where the damage must first be refused, and every earlier stage
    // must pass. zip64_field skips member 1's 46-byte central header and 10-byte name second.txt
    // to reach its extra field. At +2 is the field's size; from +4 come the uncompressed size, the
    // compressed size, then the offset.
    const struct {
        const char* name;
        const char* archive;
        // Changes the loaded bytes in place. In a central header, +16 is the CRC, +20 and +24 the
        // compressed and uncompressed sizes, +28 the name length and +42 the local header offset;
        // in the end record, +8 the counts, +12 the directory size and +16 its offset.
        Patch patch;
        // Worked cases: "ZIP64 directory offset wrapping" sets ~0 - 8, so adding the directory
        // size overflows 64 bits. "ZIP64 field too short" sets 16, room for the two sizes but not
        // the offset. "local header in the last bytes" leaves 10 bytes, fewer than a 30-byte fixed
        // header.
        Stage stage;
        std::size_t member;
        // Matched against the ZipError description, or against the read error's text at
        // Stage::read.
        testing::Matcher<std::string> text;
    } cases[] = {
        {"empty archive", "base.zip", [](Bytes& b) { b.clear(); }, Stage::open, 0,
         HasSubstr("end of central directory")},
        {"cut in half", "base.zip", [](Bytes& b) { b.resize(b.size() / 2); }, Stage::open, 0,
         HasSubstr("end of central directory")},
        {"a byte after the end record", "base.zip", [](Bytes& b) { b.push_back(0); }, Stage::open, 0,
         HasSubstr("end of central directory")},
        {"end record signature broken", "base.zip", [](Bytes& b) { b[end_record(b)] ^= 1; }, Stage::open, 0,
         HasSubstr("end of central directory")},
        {"directory offset past the end", "base.zip", [](Bytes& b) { put(b, end_record(b) + 16, b.size(), 4); },
         Stage::open, 0, HasSubstr("outside")},
        {"directory size past the end", "base.zip", [](Bytes& b) { put(b, end_record(b) + 12, 0xFFFFFF00, 4); },
         Stage::open, 0, HasSubstr("outside")},
        {"huge entry count", "base.zip", [](Bytes& b) { put(b, end_record(b) + 8, 0xFFFFFFFF, 4); }, Stage::open, 0,
         HasSubstr("entry count")},
        {"central header signature broken", "base.zip", [](Bytes& b) { b[central(b, 1)] ^= 1; }, Stage::open, 0,
         HasSubstr("signature")},
        {"name runs past the directory", "base.zip", [](Bytes& b) { put(b, central(b, 1) + 28, 0xFFFF, 2); },
         Stage::open, 0, HasSubstr("past the directory")},
        {"ZIP64 marker without a ZIP64 field", "base.zip", [](Bytes& b) { put(b, central(b, 0) + 24, 0xFFFFFFFF, 4); },
         Stage::open, 0, HasSubstr("ZIP64 extra field missing")},
        {"ZIP64 field too short", "crafted_zip64.zip", [&](Bytes& b) { put(b, zip64_field(b) + 2, 16, 2); },
         Stage::open, 0, HasSubstr("too short")},
        {"ZIP64 locator past the end", "crafted_zip64.zip",
         [](Bytes& b) { put(b, records(b, 6, 7).at(0) + 8, b.size(), 8); }, Stage::open, 0, HasSubstr("outside")},
        {"ZIP64 record signature broken", "crafted_zip64.zip", [](Bytes& b) { b[records(b, 6, 6).at(0)] ^= 1; },
         Stage::open, 0, HasSubstr("signature")},
        {"ZIP64 huge entry count", "crafted_zip64.zip",
         [](Bytes& b) { put(b, records(b, 6, 6).at(0) + 32, 1ull << 62, 8); }, Stage::open, 0,
         HasSubstr("entry count")},
        {"ZIP64 directory offset wrapping", "crafted_zip64.zip",
         [](Bytes& b) { put(b, records(b, 6, 6).at(0) + 48, ~0ull - 8, 8); }, Stage::open, 0, HasSubstr("outside")},
        {"local header offset past the end", "base.zip", [](Bytes& b) { put(b, central(b, 1) + 42, b.size(), 4); },
         Stage::local_header, 1, HasSubstr("outside")},
        {"local header in the last bytes", "base.zip", [](Bytes& b) { put(b, central(b, 1) + 42, b.size() - 10, 4); },
         Stage::local_header, 1, HasSubstr("outside")},
        {"ZIP64 offset past the end", "crafted_zip64.zip",
         [&](Bytes& b) { put(b, zip64_field(b) + 4 + 16, 1ull << 40, 8); }, Stage::local_header, 1,
         HasSubstr("outside")},
        {"local header signature broken", "base.zip", [](Bytes& b) { b[local(b, 1)] ^= 1; }, Stage::local_header, 1,
         HasSubstr("signature")},
        {"local extra pushes the data out", "base.zip", [](Bytes& b) { put(b, local(b, 1) + 28, 0xFFFF, 2); },
         Stage::local_header, 1, HasSubstr("outside")},
        {"compressed size past the end", "base.zip", [](Bytes& b) { put(b, central(b, 1) + 20, 0x7FFFFFFF, 4); },
         Stage::local_header, 1, HasSubstr("outside")},
        {"stored sizes differ", "base.zip",
         [](Bytes& b) { put(b, central(b, 0) + 24, get32(b, central(b, 0) + 24) + 1, 4); }, Stage::open_member, 0,
         HasSubstr("sizes differ")},
        {"stored CRC flipped", "base.zip", [](Bytes& b) { b[central(b, 0) + 16] ^= 1; }, Stage::read, 0,
         Eq("Invalid checksum")},
        {"stored data changed", "base.zip", [](Bytes& b) { b[data_of(b, 0) + 3] ^= 1; }, Stage::read, 0,
         Eq("Invalid checksum")},
        {"deflated CRC flipped", "base.zip", [](Bytes& b) { b[central(b, 1) + 16] ^= 1; }, Stage::read, 1,
         Eq("Invalid checksum")},
        {"deflate block type invalid", "base.zip", [](Bytes& b) { b[data_of(b, 1)] = 0xFF; }, Stage::read, 1,
         HasSubstr("damaged deflate data")},
        {"deflate longer than stated", "base.zip",
         [](Bytes& b) { put(b, central(b, 1) + 24, get32(b, central(b, 1) + 24) - 1, 4); }, Stage::read, 1,
         HasSubstr("longer than the stated size")},
        {"deflate shorter than stated", "base.zip",
         [](Bytes& b) { put(b, central(b, 1) + 24, get32(b, central(b, 1) + 24) + 1, 4); }, Stage::read, 1,
         HasSubstr("shorter than the stated size")},
        {"deflate data cut short", "base.zip",
         [](Bytes& b) { put(b, central(b, 1) + 20, get32(b, central(b, 1) + 20) / 2, 4); }, Stage::read, 1,
         HasSubstr("ends early")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = load(c.archive);
        c.patch(bytes);
        auto zip = open_bytes(bytes);
        // Nothing past opening can be tried on an archive that failed to open.
        if (c.stage == Stage::open) {
            expect_invalid(zip, c.text);
            continue;
        }
        ASSERT_TRUE(zip) << zip.error().description;
        // Checked on its own first, so damage in a local header is shown to be caught before the
        // member is opened.
        const auto local = zip->check_local_header(c.member);
        if (c.stage == Stage::local_header) {
            expect_invalid(local, c.text);
            // open_member must give the same refusal with the same text.
            expect_invalid(zip->open_member(c.member), c.text);
            continue;
        }
        ASSERT_TRUE(local) << local.error().description;
        auto member = zip->open_member(c.member);
        if (c.stage == Stage::open_member) {
            expect_invalid(member, c.text);
            continue;
        }
        ASSERT_TRUE(member) << member.error().description;
        const auto data = drain(*member);
        ASSERT_FALSE(data);
        // Damage found while reading comes back as an I/O error of kind invalid_data, not as a
        // ZipError.
        EXPECT_EQ(data.error().kind, ErrorKind::invalid_data);
        EXPECT_THAT(data.error().text, c.text);
        // A failed member stays failed.
        std::uint8_t byte = 0;
        EXPECT_FALSE(member->read({&byte, 1}));
    }
}

// An archive of `length` bytes, zeros but for its last bytes: stands for an
// archive too large to hold in a test.
class TailSource final : public ByteSource {
public:
    // tail must be no longer than length, or tail_start below would wrap around.
    TailSource(std::uint64_t length, Bytes tail) : length_(length), tail_(std::move(tail)) {}

    // The reader seeks from the start, or to the end to measure.
    IoResult<std::uint64_t> seek(SeekPos to) override {
        // Any seek from the end lands at length_, whatever offset it asks for; the new position is
        // also the result.
        return pos_ = to.origin == SeekPos::Origin::start ? to.from_start : length_;
    }
    IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - std::min(pos_, length_)));
        const std::uint64_t tail_start = length_ - tail_.size();
        // Positions before the tail read as zeros, so the fake archive costs only the tail's
        // memory.
        for (std::size_t i = 0; i < n; ++i, ++pos_) buffer[i] = pos_ < tail_start ? 0 : tail_[pos_ - tail_start];
        return n;
    }

private:
    std::uint64_t length_;
    std::uint64_t pos_ = 0;
    Bytes tail_;
};

TEST(ZipLimits, RefusesMoreMembersThanItIndexes) {
    // A ZIP64 end record, its locator and the classic end record, after a
    // directory big enough for 2^32 - 1 members.
    const std::uint64_t count = 0xFFFFFFFF;
    // 46 bytes is the smallest central header, so 2^32 - 1 members need 197568495570 bytes of
    // directory, and the counts and size agree with each other.
    const std::uint64_t directory = count * 46;
    // A 56-byte ZIP64 end record, a 20-byte locator and a 22-byte classic end record, back to back
    // at the very end.
    Bytes tail(56 + 20 + 22);
    // Written little-endian, 0x06064b50 is "PK" 6 6, the bytes records() finds in the ZIP64 tests.
    put(tail, 0, 0x06064b50, 4);
    // The record's size, not counting its first 12 bytes: 56 - 12 = 44.
    put(tail, 4, 44, 8);
    put(tail, 24, count, 8);
    put(tail, 32, count, 8);
    // The directory offset field is left 0, so the directory spans the zeros from the start up to
    // the ZIP64 record.
    put(tail, 40, directory, 8);
    put(tail, 56, 0x07064b50, 4);
    // The locator points at the ZIP64 record, which starts right after the directory.
    put(tail, 56 + 8, directory, 8);
    put(tail, 56 + 16, 1, 4);
    put(tail, 76, 0x06054b50, 4);
    // All-ones counts, size and offset in the classic record send the reader to the ZIP64 record.
    put(tail, 76 + 8, 0xFFFF, 2);
    put(tail, 76 + 10, 0xFFFF, 2);
    put(tail, 76 + 12, 0xFFFFFFFF, 4);
    put(tail, 76 + 16, 0xFFFFFFFF, 4);
    // The directory is all zeros, so this text can only come from checking the count before any
    // header is parsed.
    expect_invalid(Reader::open(std::make_unique<TailSource>(directory + tail.size(), tail)), Eq("too many members"));
}

TEST_F(ZipTest, PassesSourceErrorsThrough) {
    const Bytes bytes = load("py_deflated.zip");
    IoError fire = IoError::make(ErrorKind::other, "disk on fire");
    fire.os_code = 5;

    auto broken = std::make_unique<MemorySource>(bytes);
    // Every byte from 0 to the end fails, so opening itself fails and must pass the I/O error on
    // with its text and OS code.
    broken->fail_between(0, bytes.size(), fire);
    const auto failed = Reader::open(std::move(broken));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ZipError::Kind::io);
    EXPECT_EQ(failed.error().io.text, "disk on fire");
    EXPECT_EQ(failed.error().io.os_code, 5);

    // A bad spot inside big.bin's data, far from the headers and the directory.
    const std::size_t spot = data_of(bytes, 2) + 20000;
    // Keeps the bad byte out of the last 65557 bytes, a 22-byte end record plus the largest
    // 65535-byte comment, which opening may read while looking for the end record.
    ASSERT_LT(spot + 65557, bytes.size());
    auto source = std::make_unique<MemorySource>(bytes);
    source->fail_between(spot, spot + 1, fire);
    auto zip = Reader::open(std::move(source));
    ASSERT_TRUE(zip) << zip.error().description;
    // Members stored before the bad spot still read back.
    EXPECT_EQ(contents(*zip, "hello.txt"), bytes_of("hello, world\n"));
    auto member = zip->open_member(2);
    ASSERT_TRUE(member);
    const auto data = drain(*member);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind, ErrorKind::other);
    EXPECT_EQ(data.error().text, "disk on fire");
    EXPECT_EQ(data.error().os_code, 5);
}

TEST_F(ZipTest, ReadsThroughTheBufferOnce) {
    // Opening and checking every local header reads each byte about once.
    const Bytes bytes = load("small_members.zip");
    auto source = std::make_unique<MemorySource>(bytes);
    // Taken before the source moves into the reader, so the counts stay readable afterwards.
    const auto stats = source->stats();
    auto zip = Reader::open(std::move(source));
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->entries().size(), 3000u);
    for (std::size_t i = 0; i < zip->entries().size(); ++i) ASSERT_TRUE(zip->check_local_header(i)) << i;
    const std::size_t reads = stats->reads;
    // For 3000 members this allows about one read per 8192 bytes of archive plus a few more, so
    // headers are served from a buffer rather than read one by one.
    EXPECT_LE(reads, bytes.size() / 8192 + 6);
    // The local headers were checked once; a second pass reads nothing.
    for (std::size_t i = 0; i < zip->entries().size(); ++i) ASSERT_TRUE(zip->check_local_header(i));
    EXPECT_EQ(stats->reads, reads);
    EXPECT_EQ(contents(*zip, "m/2999.txt"), bytes_of("small member 2999\n"));

    // Stored data streams in buffer-sized reads.
    const Bytes stored = load("py_stored.zip");
    auto stored_source = std::make_unique<MemorySource>(stored);
    const auto stored_stats = stored_source->stats();
    auto stored_zip = Reader::open(std::move(stored_source));
    ASSERT_TRUE(stored_zip);
    auto member = stored_zip->open_member(2);
    ASSERT_TRUE(member);
    const std::size_t before = stored_stats->reads;
    ASSERT_TRUE(drain(*member));
    // At most one read per 8192 bytes of stored data, plus 3.
    EXPECT_LE(stored_stats->reads - before, stored_zip->entries()[2].compressed_size / 8192 + 3);
}

}  // namespace
}  // namespace veln::zip
