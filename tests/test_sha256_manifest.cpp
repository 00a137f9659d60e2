// SHA-256 against the standard's test vectors, fed whole and in pieces;
// the manifest's JSON strings for paths of any bytes, read back to the
// same bytes; and its lines read back only when whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/manifest.h"
#include "app/sha256.h"

namespace {

struct Vector {
    std::string message;
    const char *digest;
};

const std::vector<Vector> vectors = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"}, // padding fills the block
};

void expect_the_vectors(const char *path) {
    for (const Vector &v : vectors) {
        EXPECT_EQ(sha256_of(v.message.data(), v.message.size()), v.digest) << v.message.size() << " bytes, " << path;
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
            Sha256 hash;
            for (std::size_t at = 0; at < v.message.size(); at += piece)
                sha256_update(hash, v.message.data() + at, std::min(piece, v.message.size() - at));
            EXPECT_EQ(sha256_hex(sha256_finish(hash)), v.digest) << v.message.size() << " bytes by " << piece << ", " << path;
        }
    }
}

// Both ways of hashing a block: the CPU's extensions (where it has them) and the portable rounds.
TEST(Sha256, TheStandardsVectorsWholeAndInPieces) {
    expect_the_vectors("the CPU's extensions where there are some");
    sha256_settings.cpu_extensions = false;
    expect_the_vectors("portable");
    sha256_settings = {};
}

// Messages of every length around the padding's edges (55, 56, 63, 64
// bytes) give the digest whether fed whole or byte by byte, and each one
// differs from its neighbours'.
TEST(Sha256, EveryLengthAroundTheBlocksEdges) {
    std::string previous;
    for (std::size_t length = 50; length <= 130; ++length) {
        std::string message(length, 'q');
        Sha256 bytewise;
        for (char c : message)
            sha256_update(bytewise, &c, 1);
        std::string digest = sha256_of(message.data(), message.size());
        EXPECT_EQ(sha256_hex(sha256_finish(bytewise)), digest) << length;
        EXPECT_NE(digest, previous) << length;
        previous = digest;
    }
}

struct Escape {
    std::string bytes;
    std::string json;
};

TEST(Manifest, PathsOfAnyBytesAreValidJsonAndReadBackTheSame) {
    const std::vector<Escape> cases = {
        {"songs/a.mid", "\"songs/a.mid\""},
        {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
        {"tab\tline\nbell\x07", "\"tab\\tline\\nbell\\u0007\""},
        {"caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5\""}, // UTF-8 as it is
        {"latin1 caf\xe9", "\"latin1 caf\\udce9\""},                    // a lone byte
        {"\xff\xfe", "\"\\udcff\\udcfe\""},
        {"overlong \xc0\xaf", "\"overlong \\udcc0\\udcaf\""},            // no shortest form
        {"surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\""}, // U+D800 in UTF-8 is no character
        {"cut \xe2\x99", "\"cut \\udce2\\udc99\""},                       // a character cut short
        {"past \xf4\x90\x80\x80", "\"past \\udcf4\\udc90\\udc80\\udc80\""}, // beyond U+10FFFF
    };
    for (const Escape &c : cases) {
        EXPECT_EQ(json_string(c.bytes), c.json);
        std::string line = manifest_line(c.bytes, "", manifest_song_members({{c.bytes, 7, "ab"}}, 1, 0, {c.bytes}, "written", ""), 3);
        ManifestEntry entry;
        ASSERT_TRUE(manifest_parse_line(line.substr(0, line.size() - 1), entry)) << line;
        EXPECT_EQ(entry.input, c.bytes);
        ASSERT_EQ(entry.outputs.size(), 1u);
        EXPECT_EQ(entry.outputs[0].path, c.bytes);
    }
}

TEST(Manifest, ALineIsReadOnlyWhenWhole) {
    std::string members = manifest_song_members({{"out/a.wav", 123456, "0f"}, {"out/a.vgm", 9, "aa"}}, 2500, 4,
                                                {"a notice"}, "written", "");
    std::string line = manifest_line("in/a.mid", "beef", members, 17);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    ManifestEntry entry;
    ASSERT_TRUE(manifest_parse_line(line, entry));
    EXPECT_EQ(entry.input, "in/a.mid");
    EXPECT_EQ(entry.input_sha256, "beef");
    EXPECT_EQ(entry.outcome, "written");
    ASSERT_EQ(entry.outputs.size(), 2u);
    EXPECT_EQ(entry.outputs[0].size, 123456u);
    EXPECT_EQ(entry.outputs[1].path, "out/a.vgm");
    EXPECT_EQ(line.rfind("{\"input\":\"in/a.mid\"", 0), 0u) << "sorted lines sort by input";
    EXPECT_NE(line.find(",\"wall_ms\":17}"), std::string::npos) << "the wall time last";
    for (std::size_t cut = 0; cut < line.size(); ++cut)
        EXPECT_FALSE(manifest_parse_line(line.substr(0, cut), entry)) << "cut at " << cut;
    std::string from_stdin = manifest_line("", "", members, 0);
    from_stdin.pop_back();
    ASSERT_TRUE(manifest_parse_line(from_stdin, entry));
    EXPECT_NE(from_stdin.find("\"input_sha256\":null"), std::string::npos);
    EXPECT_EQ(entry.input_sha256, "");
    for (const char *bad : {"{\"input\":\"a\"}", "[1,2]", "{\"input\":\"a\",\"input_sha256\":null,\"outputs\":[{\"path\":\"x\","
                            "\"size\":-1,\"sha256\":\"\"}],\"outcome\":\"written\"}", "{} trailing"})
        EXPECT_FALSE(manifest_parse_line(bad, entry)) << bad;
}

} // namespace
