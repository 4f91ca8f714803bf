// Torrents made by mktorrent and transmission-create must decode to the info hash that
// libtorrent computes, and the decoded "info" must re-encode to the very same bytes.
// ctest-timeout: 120
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/paths.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The text goes in single quotes, where the shell expands nothing, and each quote inside it
// becomes '\'' (close, escaped quote, reopen). So a'b turns into 'a'\''b'. This lets paths with
// spaces and the whole Python script pass as one argument each.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and returns what it printed; ok tells whether it exited with 0.
std::string RunCommand(const std::string& command, bool& ok) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ok = false;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The pipe must be read to its end first. pclose gives the wait status of the shell, so a
    // non-zero exit, a signal and a failed wait all count as not ok.
    ok = pclose(pipe) == 0;
    return output;
}

// The bytes depend only on position and seed, so every run builds the same files. Without i / 251
// the pattern would repeat every 256 bytes and full pieces of one file would be identical.
void WriteData(const fs::path& path, size_t size, char seed) {
    fs::create_directories(path.parent_path());
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
    ASSERT_TRUE(WriteStringToFile(path.string(), data)) << path;
}

// Rebuilds a bencoded dictionary from the flat leaves under a prefix. Path parts that are
// numbers are list indexes (no key of a v1 "info" dictionary is a number or holds a "-").
struct Node {
    // Stays std::monostate for a list or dictionary; a string or integer marks a leaf, and then
    // the children are not looked at.
    std::variant<std::monostate, std::string, int64_t> leaf;
    std::map<std::string, Node> children;
};

std::string Encode(const Node& node) {
    if (auto s = std::get_if<std::string>(&node.leaf)) return BencodeString(*s);
    if (auto i = std::get_if<int64_t>(&node.leaf)) return BencodeInt(*i);
    // The first key alone decides between list and dictionary. The cast is needed because isdigit
    // is undefined for negative char values, which UTF-8 bytes can be.
    const bool isList = !node.children.empty() &&
                        std::isdigit(static_cast<unsigned char>(node.children.begin()->first[0]));
    if (isList) {
        std::vector<std::string> items(node.children.size());
        // The map sorts indexes as text, "10" before "2", so each item is placed by its number.
        // at() throws if an index is missing, which an empty list or dictionary among the items
        // would cause, since it leaves no leaf.
        for (const auto& [index, child] : node.children)
            items.at(std::stoul(index)) = Encode(child);
        return BencodeList(items);
    }
    std::map<std::string, std::string> dict;
    for (const auto& [key, child] : node.children) dict[key] = Encode(child);
    return BencodeDict(dict);
}

std::string ReencodeUnder(const CBencodeMap& map, const std::string& prefix) {
    Node root;
    // Walks from the root and creates the nodes on the way. With prefix "info", the path
    // "info-files-0-length" starts at position 5 and visits "files", "0" and "length". For the
    // last part dash is npos, and substr clamps the huge count to the end of the path.
    auto place = [&](const std::string& path) -> Node& {
        Node* node = &root;
        size_t pos = prefix.size() + 1;
        for (;;) {
            size_t dash = path.find('-', pos);
            node = &node->children[path.substr(pos, dash - pos)];
            if (dash == std::string::npos) return *node;
            pos = dash + 1;
        }
    };
    // Searching backwards from position 0 can match only at the start, so this is a plain prefix
    // test. Keys outside the prefix, such as "announce", stay out of the tree.
    for (const auto& [path, value] : map.Strings())
        if (path.rfind(prefix + "-", 0) == 0) place(path).leaf = value;
    for (const auto& [path, value] : map.Integers())
        if (path.rfind(prefix + "-", 0) == 0) place(path).leaf = value;
    return Encode(root);
}

TEST(TorrentInterop, InfoHashMatchesLibtorrent) {
    testsupport::CTempDir temp("halvern-interop");
    ASSERT_FALSE(temp.Path().empty());
    const fs::path dir = temp.Path();
    // A single file and a tree with nested folders, UTF-8 names and an empty file.
    const fs::path single = dir / "single file.bin";
    WriteData(single, 100000, 1);
    const fs::path tree = dir / "tree";
    WriteData(tree / "a.bin", 70000, 2);
    WriteData(tree / "Ünïcödé 文件" / "sub dir" / "ñame – 1.txt", 40000, 3);
    WriteData(tree / "Ünïcödé 文件" / "deeper" / "x" / "y" / "z.dat", 33333, 4);
    WriteData(tree / "empty", 0, 5);
    // A failed ASSERT inside WriteData returns from that helper only, so the test has to stop by
    // itself before the tools run on incomplete data.
    if (HasFailure()) return;

    std::vector<std::string> torrents;
    std::string commands;
    int n = 0;
    auto add = [&](const std::string& command, const std::string& out) {
        commands += command + " -o " + Quote(out) + " && ";
        torrents.push_back(out);
    };
    const char* announce = " -a http://127.0.0.1:6969/announce";
    // mktorrent takes the piece length as a power of two, here 32 KiB to 16 MiB. The 100000-byte
    // file has four pieces at 15 and a single one from 18 up, so both long and short "pieces"
    // strings occur.
    for (int log2 : {15, 16, 18, 20, 22, 24}) {
        for (const fs::path& target : {single, tree}) {
            std::string out = (dir / ("mk" + std::to_string(n++) + ".torrent")).string();
            // One size also gets the private flag, a source and a comment, so that "info" holds
            // optional keys in some torrents.
            std::string extra = log2 == 16 ? " -p -s src -c comment" : "";
            add("mktorrent -t 2" + std::string(announce) + extra + " -l " + std::to_string(log2) +
                    " " + Quote(target.string()) + " >/dev/null",
                out);
        }
    }
    for (const fs::path& target : {single, tree}) {
        std::string out = (dir / ("tr" + std::to_string(n++) + ".torrent")).string();
        add("transmission-create -s 16 -p -t http://127.0.0.1:6969/announce " +
                Quote(target.string()) + " >/dev/null",
            out);
    }
    bool ok = false;
    // Each command ends in "&&", so the closing "true" completes the chain. The first tool that
    // fails ends it with a non-zero status.
    std::string output = RunCommand(commands + "true", ok);
    ASSERT_TRUE(ok) << output;

    // Prints one hash per line in argument order, which lets line i be compared with torrent i.
    // The hasattr test supports both libtorrent interfaces.
    std::string script =
        "import sys, libtorrent as lt\n"
        "for p in sys.argv[1:]:\n"
        "    ti = lt.torrent_info(p)\n"
        "    h = ti.info_hashes().v1 if hasattr(ti, 'info_hashes') else ti.info_hash()\n"
        "    print(str(h))\n";
    std::string args;
    for (const auto& t : torrents) args += " " + Quote(t);
    output = RunCommand("/usr/bin/python3 -c " + Quote(script) + args, ok);
    ASSERT_TRUE(ok) << output;

    std::vector<std::string> expected;
    // The final newline adds no empty entry, because pos then equals the size of the output. Extra
    // lines, such as a warning from stderr, show up in the count check below.
    for (size_t pos = 0; pos < output.size();) {
        size_t end = output.find('\n', pos);
        expected.push_back(output.substr(pos, end - pos));
        pos = end == std::string::npos ? output.size() : end + 1;
    }
    ASSERT_EQ(expected.size(), torrents.size()) << output;

    for (size_t i = 0; i < torrents.size(); ++i) {
        SCOPED_TRACE(torrents[i]);
        std::string bytes;
        ASSERT_TRUE(ReadFileToString(torrents[i], bytes));
        CBencodeMap map;
        ASSERT_TRUE(map.Parse(bytes, BencodeMode::kStrict));
        std::string hex;
        ASSERT_TRUE(map.GetString(CBencodeMap::kInfoHashHexKey, hex));
        EXPECT_EQ(hex, expected[i]);

        // Start and length are offsets into the parsed buffer, so they must be applied to these
        // same bytes.
        const std::string rawInfo = bytes.substr(map.GetInfoStart(), map.GetInfoLength());
        EXPECT_EQ(ReencodeUnder(map, "info"), rawInfo);
        std::string hash;
        map.GetString(CBencodeMap::kInfoHashKey, hash);
        EXPECT_EQ(hash, Sha1Digest(rawInfo));

        int64_t pieceLength = 0;
        std::string pieces;
        EXPECT_TRUE(map.GetInt64("info-piece length", pieceLength));
        EXPECT_TRUE(map.GetString("info-pieces", pieces));
        // "pieces" is a row of SHA-1 digests of 20 bytes each.
        EXPECT_EQ(pieces.size() % 20, 0u);

        // The same file cut short is refused in strict mode.
        CBencodeMap cut;
        // The dropped byte is the "e" of the outer dictionary. All values in it are still
        // complete, so only the missing end can cause the refusal.
        EXPECT_FALSE(cut.Parse(bytes.substr(0, bytes.size() - 1), BencodeMode::kStrict));
        EXPECT_EQ(cut.GetError(), BencodeError::kUnterminated);
    }
}

}  // namespace
