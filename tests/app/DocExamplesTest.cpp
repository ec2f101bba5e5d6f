// Every fenced Lua block of docs/*.md and README.md runs with the built vesk binary, so that the
// docs cannot drift from the host. docs/architecture.md ("Examples in the docs") describes the
// markers a page puts on the line before a fence; in short:
//   <!-- run: WORDS -->   product          the block is the main script of a product: `vesk run`
//                         base=DIR         start from DIR of the source tree, not a `vesk new` product
//                         file=PATH        the block is also the file PATH of the product, for this
//                                          block and the later ones of the page (with product: instead
//                                          of main.lua)
//                         server=http|kcp  a development server; the block's 8080 (http) or 7001 (kcp)
//                                          becomes its port; the block ends the run (Vesk.Game.Quit())
//                         frames=N         frames to run (default 120)
//                         logs-errors      the block logs errors or warnings on purpose
//                         skip REASON      not run, for the reason given
//   <!-- file: PATH -->   the block (any language) is written to PATH of the product for every
//                         later block of the page; www/PATH goes to the HTTP server's root
// Without a marker a block runs with `vesk lua` inside a fresh `vesk new` product. A block passes
// when vesk exits with 0, logs no error or warning, and prints every `--> TEXT` of its comments
// (spaces and tabs compare alike, "..." stands for any text). A failure names the page and line.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/dev/DevServer.h"
#include "app/dev/HttpDevServer.h"
#include "support/Support.h"

namespace {
namespace fs = std::filesystem;
using Vesk::Test::ProcessResult;
using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

struct FileBlock {
    std::string path;
    std::string text;
};

struct DocBlock {
    std::string doc;  // path below the source tree ("docs/timers.md")
    int line = 0;     // the fence's line
    std::string code;
    std::vector<std::string> words;  // of the run marker
    std::vector<FileBlock> files;    // file blocks above it on the page
};

// What a run marker asks for.
struct Plan {
    bool product = false;
    std::string productDir;
    std::string file;
    std::string server;
    int frames = 120;
    bool logsErrors = false;
    std::optional<std::string> skip;
    std::string error;  // a marker that cannot be read
};

Plan ReadMarker(const std::vector<std::string>& words) {
    Plan p;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto eq = w.find('=');
        std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (w == "skip") {
            std::string reason;
            for (size_t j = i + 1; j < words.size(); ++j) reason += (reason.empty() ? "" : " ") + words[j];
            if (reason.empty()) p.error = "'skip' needs a reason";
            p.skip = reason;
            break;
        }
        if (w == "product") {
            p.product = true;
        } else if (key == "base" && !value.empty()) {
            p.productDir = value;
        } else if (key == "file" && !value.empty()) {
            p.file = value;
        } else if (key == "server" && (value == "http" || value == "kcp")) {
            p.server = value;
        } else if (key == "frames" && !value.empty() && std::all_of(value.begin(), value.end(), ::isdigit)) {
            p.frames = std::stoi(value);
        } else if (w == "logs-errors") {
            p.logsErrors = true;
        } else {
            p.error = "unknown marker word '" + w + "'";
        }
    }
    return p;
}

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The text between "<!-- NAME:" and "-->" of a marker line, or nothing.
std::optional<std::string> MarkerText(const std::string& line, const std::string& name) {
    std::string t = Trim(line), open = "<!-- " + name + ":";
    if (t.rfind(open, 0) != 0 || t.size() < open.size() + 3 || t.substr(t.size() - 3) != "-->") return std::nullopt;
    return Trim(t.substr(open.size(), t.size() - open.size() - 3));
}

// The Lua blocks of one page, each with its marker and the file blocks above it.
std::vector<DocBlock> ParsePage(const std::string& doc, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<DocBlock> blocks;
    std::vector<FileBlock> files;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string fence = Trim(lines[i]);
        if (fence.rfind("```", 0) != 0) continue;
        size_t end = i + 1;
        while (end < lines.size() && Trim(lines[end]) != "```") ++end;
        std::string body;
        for (size_t j = i + 1; j < end; ++j) body += lines[j] + "\n";
        std::string before = i > 0 ? lines[i - 1] : "";
        if (auto path = MarkerText(before, "file")) {
            files.push_back({*path, body});
        } else if (fence == "```lua") {
            DocBlock b{doc, static_cast<int>(i + 1), body, {}, files};
            if (auto words = MarkerText(before, "run")) {
                std::istringstream ws(*words);
                for (std::string w; ws >> w;) b.words.push_back(w);
            }
            if (auto file = ReadMarker(b.words).file; !file.empty()) files.push_back({file, body});
            blocks.push_back(std::move(b));
        }
        i = end;
    }
    return blocks;
}

std::vector<DocBlock> CollectBlocks() {
    const fs::path root = VESK_SOURCE_DIR;
    std::vector<std::string> pages{"README.md"};
    for (auto& e : fs::directory_iterator(root / "docs"))
        if (e.path().extension() == ".md") pages.push_back("docs/" + e.path().filename().string());
    std::sort(pages.begin(), pages.end());
    std::vector<DocBlock> all;
    for (auto& page : pages) {
        auto blocks = ParsePage(page, Vesk::Test::ReadFile(root / page));
        all.insert(all.end(), blocks.begin(), blocks.end());
    }
    return all;
}

std::string Normalize(const std::string& s) {
    std::string out;
    for (char c : s) {
        bool space = c == ' ' || c == '\t' || c == '\r';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return Trim(out);
}

// The `--> TEXT` of every line of the block.
std::vector<std::string> Expectations(const std::string& code) {
    std::vector<std::string> expected;
    std::istringstream in(code);
    for (std::string l; std::getline(in, l);)
        if (auto at = l.find("-->"); at != std::string::npos) expected.push_back(Normalize(l.substr(at + 3)));
    return expected;
}

// Whether some line of `output` holds the pieces of `expected` between its "..." in order.
bool Printed(const std::string& output, const std::string& expected) {
    std::vector<std::string> pieces;
    for (size_t from = 0;;) {
        auto dots = expected.find("...", from);
        pieces.push_back(Normalize(expected.substr(from, dots == std::string::npos ? std::string::npos : dots - from)));
        if (dots == std::string::npos) break;
        from = dots + 3;
    }
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);) {
        std::string line = Normalize(l);
        size_t at = 0;
        bool all = true;
        for (auto& p : pieces) {
            auto found = line.find(p, at);
            if (found == std::string::npos) {
                all = false;
                break;
            }
            at = found + p.size();
        }
        if (all) return true;
    }
    return false;
}

// The error and warning lines of a run.
std::vector<std::string> LoggedProblems(const std::string& output) {
    std::vector<std::string> problems;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
        if (l.find("[error]") != std::string::npos || l.find("[warning]") != std::string::npos ||
            l.find("[fatal]") != std::string::npos)
            problems.push_back(l);
    return problems;
}

// `vesk new` once per process; every block gets a copy.
const fs::path& NewProductTemplate() {
    static TempDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
        auto r = RunVesk({"new", "game"}, dir.path());
        if (r.exitCode != 0) ADD_FAILURE() << "vesk new failed:\n" << r.output;
    });
    static const fs::path product = dir / "game";
    return product;
}

// The servers a block asked for, running while the object lives.
struct Servers {
    Vesk::Dev::HttpDevServer http;
    std::unique_ptr<Vesk::DevServer> game;
    std::string documented;  // the port the page writes
    int port = 0;

    // Starts `kind` (http or kcp); false when it cannot start.
    bool Start(const std::string& kind, const fs::path& www) {
        if (kind == "http") {
            documented = "8080";
            port = http.Start(0, www);
            return port != 0;
        }
        Vesk::DevServerOptions o;
        o.kcpPort = 0;
        o.log = [](const std::string&) {};
        game = std::make_unique<Vesk::DevServer>(o);
        if (!game->Start()) return false;
        documented = "7001";
        port = game->KcpPort();
        return true;
    }
    // The text with the documented port replaced by the server's.
    std::string Ported(const std::string& text) const {
        if (documented.empty()) return text;
        return std::regex_replace(text, std::regex("\\b" + documented + "\\b"), std::to_string(port));
    }
};

// The block's problems, each a sentence; empty when it runs as written.
std::vector<std::string> Check(const DocBlock& b, const Plan& plan, const ProcessResult& r,
                               const std::string& scriptName) {
    std::vector<std::string> problems;
    if (r.exitCode != 0) problems.push_back("vesk exited with " + std::to_string(r.exitCode));
    if (!plan.logsErrors)
        for (auto& l : LoggedProblems(r.output)) problems.push_back("logged: " + l);
    for (auto& e : Expectations(b.code))
        if (!Printed(r.output, e)) problems.push_back("did not print '" + e + "'");
    // A Lua error's line in the block, as a line of the page.
    std::smatch m;
    std::regex at(std::regex_replace(scriptName, std::regex("\\."), "\\.") + ":(\\d+):");
    if (!problems.empty() && std::regex_search(r.output, m, at))
        problems.push_back("the error is at " + b.doc + ":" + std::to_string(b.line + std::stoi(m[1])));
    return problems;
}

// Runs one block as its marker says and reports every problem at the block's page and line.
void RunBlock(const DocBlock& b) {
    Plan plan = ReadMarker(b.words);
    if (!plan.error.empty()) {
        ADD_FAILURE_AT(b.doc.c_str(), b.line) << "run marker: " << plan.error;
        return;
    }
    TempDir dir;
    const fs::path product = dir / "game", www = dir / "www";
    fs::create_directories(www);
    const fs::path from = plan.productDir.empty() ? NewProductTemplate() : fs::path(VESK_SOURCE_DIR) / plan.productDir;
    fs::copy(from, product, fs::copy_options::recursive);
    Servers servers;
    if (!plan.server.empty() && !servers.Start(plan.server, www)) {
        ADD_FAILURE_AT(b.doc.c_str(), b.line) << "the " << plan.server << " server did not start";
        return;
    }
    for (auto& f : b.files) {
        bool served = f.path.rfind("www/", 0) == 0;
        dir.Write((served ? "" : "game/") + f.path, servers.Ported(f.text));
    }
    const std::string code = servers.Ported(b.code);
    // A block that waits for a server ends the run itself; the bound only stops one that does not.
    const std::string frames = std::to_string(plan.server.empty() ? plan.frames : 2000000);
    std::vector<std::string> args;
    std::string scriptName;
    if (plan.product) {
        fs::path target = product / (plan.file.empty() ? "Product/Lua/game_lua/vesk_lua/main.lua" : plan.file);
        dir.Write(target.lexically_relative(dir.path()).string(), code);
        scriptName = target.filename().string();
        args = {"run",      product.string(), "--data-dir", (dir / "data").string(),
                "--frames", frames,           "--fixed-dt", "0.0166667"};
    } else {
        if (!plan.file.empty()) dir.Write("game/" + plan.file, code);
        scriptName = "example.lua";
        dir.Write(scriptName, code);
        args = {"lua", "--data-dir", (dir / "data").string(), "--frames", frames, (dir / scriptName).string()};
    }
    auto r = RunVesk(args, product, std::chrono::seconds(60));
    auto problems = Check(b, plan, r, scriptName);
    if (problems.empty()) return;
    std::string list;
    for (auto& p : problems) list += "  " + p + "\n";
    ADD_FAILURE_AT(b.doc.c_str(), b.line)
        << "the Lua example at " << b.doc << ":" << b.line << " does not run as written:\n"
        << list << "output of vesk " << args.front() << ":\n"
        << r.output;
}

// ctest names the block by its page and line, not by its bytes.
void PrintTo(const DocBlock& b, std::ostream* os) { *os << b.doc << ":" << b.line; }

class DocExample : public testing::TestWithParam<DocBlock> {};

TEST_P(DocExample, RunsAsWritten) {
    const DocBlock& b = GetParam();
    Plan plan = ReadMarker(b.words);
    if (plan.skip && plan.error.empty()) GTEST_SKIP() << b.doc << ":" << b.line << ": " << *plan.skip;
    RunBlock(b);
}

std::string BlockName(const testing::TestParamInfo<DocBlock>& info) {
    std::string name = fs::path(info.param.doc).filename().string() + "_" + std::to_string(info.param.line);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample, testing::ValuesIn(CollectBlocks()), BlockName);

// The runner itself: a broken example fails at its page and line, a good one passes, and the
// markers and file blocks are read as documented.
TEST(DocExampleRunner, ReportsTheBrokenExampleAtItsLine) {
    const std::string page =
        "# A page\n"                                  // 1
        "<!-- file: Product/Data/greeting.txt -->\n"  // 2
        "```text\n"                                   // 3
        "hello\n"                                     // 4
        "```\n"                                       // 5
        "```lua\n"                                    // 6
        "print(1 + 1)   --> 2\n"                      // 7
        "local f = io.open('Product/Data/greeting.txt')\n"
        "print(f:read('l'))   --> hello\n"
        "```\n"
        "<!-- run: frames=2 -->\n"  // 11
        "```lua\n"                  // 12
        "print('a')   --> never\n"  // 13
        "local t = nil\n"           // 14
        "print(t.x)\n"              // 15
        "```\n"
        "<!-- run: skip -->\n"
        "```lua\n"
        "```\n";
    auto blocks = ParsePage("docs/fake.md", page);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].line, 6);
    ASSERT_EQ(blocks[1].files.size(), 1u);
    EXPECT_EQ(blocks[1].files[0].path, "Product/Data/greeting.txt");
    EXPECT_EQ(ReadMarker(blocks[1].words).frames, 2);
    EXPECT_EQ(ReadMarker(blocks[2].words).error, "'skip' needs a reason");
    EXPECT_EQ(ReadMarker({"server=ftp"}).error, "unknown marker word 'server=ftp'");

    RunBlock(blocks[0]);  // passes

    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        RunBlock(blocks[1]);
    }
    ASSERT_EQ(failures.size(), 1);
    const auto& f = failures.GetTestPartResult(0);
    EXPECT_STREQ(f.file_name(), "docs/fake.md");
    EXPECT_EQ(f.line_number(), 12);
    std::string message = f.message();
    EXPECT_NE(message.find("vesk exited with 1"), std::string::npos) << message;
    EXPECT_NE(message.find("did not print 'never'"), std::string::npos) << message;
    EXPECT_NE(message.find("the error is at docs/fake.md:15"), std::string::npos) << message;
}

TEST(DocExampleRunner, ExpectedOutputMatching) {
    struct Case {
        std::string output, expected;
        bool printed;
    } cases[] = {
        {"1024\t6\t-2147483648\n", "1024  6  -2147483648", true},
        {"/tmp/x/example.lua:2: Split: 'x' is not an integer\n", "...:2: Split: 'x' is not an integer", true},
        {"a\nb\n", "a b", false},
        {"12:00:00.000 [info] saved 200\n", "saved 200", true},
        {"2 1\n", "1 ... 2", false},
    };
    for (auto& c : cases) EXPECT_EQ(Printed(c.output, c.expected), c.printed) << c.expected;
    EXPECT_EQ(Expectations("print(1, 2)  -->  1   2\n-- a plain comment\n"), std::vector<std::string>{"1 2"});
}

}  // namespace
