// kxp-tape against the archivers' own listers, member by member: tape
// images made here with GNU tar (GNU, POSIX, ustar and v7 formats, a sparse
// file, multi-volume sets), cpio and zip, over long, deep, Latin-1 and UTF-8
// names, also compressed, listed by `tar -tv --full-time`, `cpio -tv` and `zipinfo`, and by
// kxp-tape in the C.UTF-8 and the C locale. The two agree in the count and
// order of members, their kind, size and time to the minute, and each name
// is the short name the documented rule (media/dos_names.h) gives the
// lister's name; kxp-tape's report is the same in both locales and holds
// no "Error" line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kxp_tape/kxp_tape.h"
#include "media/dos_names.h"
#include "media/iso_image.h"
#include "platform/cp437.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;

// One member as a lister or kxp-tape shows it.
struct Member {
  std::string name;  // the lister's path (bytes); kxp-tape's short name
  std::string dir;   // kxp-tape's DOS directory
  bool is_dir = false;
  uint64_t size = 0;
  std::string minute;  // "YYYY-MM-DD HH:MM"
};

std::string Describe(const Member& m) {
  return m.name + "|" + m.dir + "|" + (m.is_dir ? "<DIR>" : std::to_string(m.size)) + "|" +
         m.minute;
}

std::vector<std::string> Words(const std::string& line, size_t count, std::string* rest) {
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < count) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end - at));
    at = end == std::string::npos ? line.size() : end;
  }
  *rest = at < line.size() ? line.substr(at + 1) : "";
  return words;
}

// GNU tar's escape quoting undone: "\351" is the byte 0351.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    if (c >= '0' && c <= '7' && i + 2 < s.size()) {
      out.push_back(static_cast<char>((c - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0')));
      i += 2;
    } else {
      const std::map<char, char> named = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                          {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};
      auto it = named.find(c);
      out.push_back(it == named.end() ? c : it->second);
    }
  }
  return out;
}

// A link's target is not part of its name.
std::string WithoutTarget(std::string name, char type) {
  const char* mark = type == 'l' ? " -> " : type == 'h' ? " link to " : nullptr;
  if (mark) name = name.substr(0, name.find(mark));
  return name;
}

// The tool named by argv[0], found on PATH.
std::vector<std::string> Tool(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "/usr/bin/env");
  return argv;
}

tu::RunResult Lister(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& locale) {
  tu::RunOptions opt;
  opt.cwd = cwd;
  opt.env = {{"LC_ALL", locale}, {"TZ", "UTC"}};
  opt.stdin_text = "";
  return tu::Run(Tool(argv), opt);
}

// `tar -tv --full-time` of the tape files `parts` (more than one: a
// multi-volume set).
std::vector<Member> TarListing(const std::string& dir, const std::vector<std::string>& parts) {
  std::vector<std::string> argv = {"tar", "--quoting-style=escape", "--numeric-owner",
                                   "--full-time", parts.size() > 1 ? "-tvM" : "-tv"};
  for (const std::string& p : parts) {
    argv.push_back("-f");
    argv.push_back(p);
  }
  tu::RunResult r = Lister(argv, dir, "C");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Member> out;
  for (const std::string& line : tu::SplitLines(r.out)) {
    std::string rest;
    std::vector<std::string> w = Words(line, 5, &rest);
    // A volume label is the volume's title, no member.
    if (w.size() < 5 || w[0][0] == 'V') continue;
    Member m;
    m.is_dir = w[0][0] == 'd';
    m.size = std::stoull(w[2]);
    m.minute = w[3] + " " + w[4].substr(0, 5);
    m.name = Unescaped(WithoutTarget(rest, w[0][0]));
    out.push_back(m);
  }
  return out;
}

// `cpio -tv`: the times of the tree lie within the last half year, for
// which it shows the minute ("Dec 20 20:54"), of the year `year`.
std::vector<Member> CpioListing(const std::string& dir, const std::string& file, int year) {
  tu::RunResult r = Lister({"cpio", "-itv", "--quiet", "-F", file}, dir, "C");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<Member> out;
  for (const std::string& line : tu::SplitLines(r.out)) {
    std::string rest;
    std::vector<std::string> w = Words(line, 8, &rest);
    if (w.size() < 8) continue;
    Member m;
    m.is_dir = w[0][0] == 'd';
    m.size = std::stoull(w[4]);
    const int month =
        static_cast<int>(std::find(months.begin(), months.end(), w[5]) - months.begin()) + 1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %s", year, month, std::stoi(w[6]), w[7].c_str());
    m.minute = buf;
    m.name = WithoutTarget(rest, w[0][0]);
    out.push_back(m);
  }
  return out;
}

// `zipinfo -T` ("20261220.205407"), names as stored.
std::vector<Member> ZipListing(const std::string& dir, const std::string& file) {
  tu::RunResult r = Lister({"zipinfo", "-T", file}, dir, "C.UTF-8");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Member> out;
  for (const std::string& line : tu::SplitLines(r.out)) {
    std::string rest;
    std::vector<std::string> w = Words(line, 7, &rest);
    if (w.size() < 7 || w[0].size() != 10 || w[6].size() != 15) continue;
    Member m;
    m.is_dir = w[0][0] == 'd';
    m.size = std::stoull(w[3]);
    const std::string& t = w[6];
    m.minute = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(9, 2) +
               ":" + t.substr(11, 2);
    m.name = rest;
    out.push_back(m);
  }
  return out;
}

// bsdtar's (libarchive's) reading of `file`, written out as an mtree: the
// names as stored (its octal escapes undone, without the "./" it puts
// before them), each entry's type, size and time to the second.
// `complete` false when bsdtar stops with an error (what it listed before
// is kept).
std::vector<Member> BsdtarListing(const std::string& dir, const std::string& file, bool* complete) {
  tu::RunResult r =
      Lister({"bsdtar", "-cf", "-", "--format=mtree", "--options=!all,type,size,time", "@" + file},
             dir, "C.UTF-8");
  *complete = r.exit_code == 0;
  std::vector<Member> out;
  for (const std::string& line : tu::SplitLines(r.out)) {
    if (line.empty() || line[0] == '#') continue;
    std::string rest;
    std::vector<std::string> w = Words(line, 1, &rest);
    Member m;
    m.name = Unescaped(w[0]);
    if (m.name.rfind("./", 0) == 0) m.name.erase(0, 2);
    std::string type;
    for (size_t at = 0; at < rest.size();) {
      size_t end = rest.find(' ', at);
      if (end == std::string::npos) end = rest.size();
      const std::string field = rest.substr(at, end - at);
      at = end + 1;
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "type") type = value;
      if (key == "size") m.size = std::stoull(value);
      if (key == "time") {
        const std::time_t t = std::stoll(value.substr(0, value.find('.')));
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
        m.minute = buf;
      }
    }
    m.is_dir = type == "dir";
    if (m.name.empty() || m.name == ".") continue;
    out.push_back(m);
  }
  return out;
}

// What kxp-tape must show for the lister's members: the names' rule. A zip
// name that is no UTF-8 is code page 437; the archive's root is no member.
std::vector<Member> Expected(const std::vector<Member>& listed, bool zip) {
  std::vector<Member> out;
  std::vector<std::string> host_names;
  for (const Member& m : listed) {
    const std::string path = zip && !IsUtf8(m.name) ? Cp437ToUtf8(m.name) : m.name;
    std::optional<kxptape::DosPath> p = kxptape::SplitArchivePath(path);
    if (!p) continue;
    Member e = m;
    e.dir = p->dir;
    e.name = p->host_name;
    if (e.is_dir) e.size = 0;
    out.push_back(e);
  }
  std::map<std::string, std::vector<size_t>> by_dir;
  for (size_t i = 0; i < out.size(); ++i) by_dir[out[i].dir].push_back(i);
  for (const auto& [dir, members] : by_dir) {
    std::vector<std::string> names;
    for (size_t i : members) names.push_back(out[i].name);
    std::vector<std::string> dos = DosNames(names);
    for (size_t k = 0; k < members.size(); ++k) out[members[k]].name = dos[k];
  }
  return out;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first);
}

struct TapeReport {
  std::vector<Member> members;
  std::vector<std::string> errors;
  std::string text;
};

// kxp-tape's contents of `volume`, its file and directory lines read by
// their columns.
TapeReport KxpTape(const std::string& tape, int volume, const std::string& locale) {
  tu::RunOptions opt;
  opt.env = {{"LC_ALL", locale}, {"TZ", "UTC"}};
  tu::RunResult r =
      tu::Run({tu::BinPath("kxp-tape"), "-t", tape, "-v", std::to_string(volume)}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  TapeReport report;
  report.text = r.out;
  for (const std::string& line : tu::SplitLines(r.out)) {
    if (line.rfind("Error", 0) == 0) report.errors.push_back(line);
    if (line.size() < 49 || (line.substr(45, 4) != " AM " && line.substr(45, 4) != " PM ")) {
      continue;
    }
    Member m;
    m.name = Trimmed(line.substr(0, 12));
    std::string size = Trimmed(line.substr(12, 14));
    m.is_dir = size == "<DIR>";
    if (!m.is_dir) {
      size.erase(std::remove(size.begin(), size.end(), ','), size.end());
      m.size = std::stoull(size);
    }
    const std::string date = line.substr(28, 10);  // MM-DD-YYYY
    int hour = std::stoi(line.substr(40, 2)) % 12 + (line.substr(46, 2) == "PM" ? 12 : 0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s-%s-%s %02d:%s", date.substr(6, 4).c_str(),
                  date.substr(0, 2).c_str(), date.substr(3, 2).c_str(), hour,
                  line.substr(43, 2).c_str());
    m.minute = buf;
    m.dir = line.substr(49);
    report.members.push_back(m);
  }
  return report;
}

std::vector<std::string> Described(const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const Member& m : members) out.push_back(Describe(m));
  return out;
}

class TapeDifferential : public ::testing::Test {
 protected:
  void Run(const std::vector<std::string>& argv, const std::string& cwd = "",
           const std::string& input = "") {
    tu::RunOptions opt;
    opt.cwd = cwd.empty() ? work_.path() : cwd;
    opt.env = {{"TZ", "UTC"}, {"LC_ALL", "C.UTF-8"}};
    opt.stdin_text = input;
    tu::RunResult r = tu::Run(Tool(argv), opt);
    ASSERT_EQ(r.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << r.err;
  }
  void Put(const std::string& path, const std::string& bytes, const char* when) {
    std::filesystem::create_directories(std::filesystem::path(work_ / path).parent_path());
    tu::WriteFile(work_ / path, bytes);
    Run({"touch", "-d", std::string(when) + " UTC", path});
  }
  // The tree every format holds (what a format cannot hold is added by
  // Full): 8.3, long, numbered, Latin-1 and UTF-8 names, a deep directory,
  // a sparse file, links.
  void Tree() {
    Put("t/README.TXT", "hello", "1993-06-15 00:05");
    Put("t/A long file name.document", std::string(1500, 'a'), "2001-02-03 16:05");
    for (int i = 1; i <= 3; ++i) {
      Put("t/longfilename" + std::to_string(i) + ".txt", std::string(i, 'n'), "2010-07-08 09:10");
    }
    Put("t/caf\xe9.txt", "latin1 e acute", "2011-01-02 03:04");
    Put("t/caf\xe8.txt", "latin1 e grave", "2011-01-02 03:05");
    Put("t/caf\u00e9.txt", "utf-8", "2012-03-04 05:06");
    Put("t/na\u00efve r\u00e9sum\u00e9.txt", "resume", "2012-03-04 05:07");
    Put("t/\u4e2d\u6587.txt", "no glyph", "2012-03-04 05:08");
    Put("t/sub/longfilename4.txt", "4444", "2013-04-05 06:07");
    Run({"truncate", "-s", "3M", "t/sparse.img"});
    Run({"dd", "if=/dev/urandom", "of=t/sparse.img", "bs=4096", "count=2", "seek=256",
         "conv=notrunc", "status=none"});
    Run({"touch", "-d", "2014-05-06 07:08 UTC", "t/sparse.img"});
    Run({"ln", "-s", "README.TXT", "t/link.txt"});
    Run({"ln", "t/README.TXT", "t/hard.txt"});
    Run({"touch", "-h", "-d", "2015-06-07 08:09 UTC", "t/link.txt"});
  }
  // What only the GNU and POSIX formats hold: a deep path and a name
  // longer than 100 bytes.
  void Full() {
    std::string deep = "t";
    for (int i = 1; i <= 14; ++i)
      deep += "/level_" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    Put(deep + "/deep file.txt", "deep", "2016-07-08 09:10");
    Put("t/sub/" + std::string(120, 'x') + ".txt", "long", "2017-08-09 10:11");
  }
  void DirTimes(const std::string& root, const char* when) {
    tu::RunResult r = tu::Run(Tool({"find", work_ / root, "-type", "d"}));
    for (const std::string& d : tu::SplitLines(r.out)) {
      Run({"touch", "-d", std::string(when) + " UTC", d});
    }
  }

  // The tape image "img" of the tree in every format: GNU, POSIX, ustar
  // and v7 tar, newc and odc cpio, zip without and with the UTF-8 flag,
  // a compressed tar. The cpio members are dated `cpio_time`.
  void MakeImages(std::time_t cpio_time) {
    Tree();
    Run({"cp", "-a", "t", "s"});  // for the formats of short paths
    Full();
    DirTimes("t", "2018-09-10 11:12");
    DirTimes("s", "2018-09-10 11:12");
    std::filesystem::create_directory(work_ / "img");
    Run({"tar", "--format=gnu", "-S", "--sort=name", "-V", "Full set", "-cf", "img/1.tar", "t"});
    Run({"tar", "--format=posix", "-S", "--sort=name", "-cf", "img/2.tar", "t"});
    // ustar splits a deep path at a '/'; the name of 124 bytes it cannot hold.
    Run({"tar", "--format=ustar", "--sort=name", "--exclude=xxxxxxxxxx*", "-cf", "img/3.tar", "t"});
    Run({"tar", "--format=v7", "--sort=name", "-cf", "img/4.tar", "s"});

    Run({"cp", "-a", "t", "c"});
    tu::RunResult found = tu::Run(Tool({"find", "c"}), tu::RunOptions{"", work_.path(), {}, {}});
    ASSERT_EQ(found.exit_code, 0);
    for (const std::string& p : tu::SplitLines(found.out)) {
      Run({"touch", "-h", "-d", "@" + std::to_string(cpio_time), p});
    }
    Run({"cpio", "-o", "--quiet", "-H", "newc", "-F", "img/5.cpio"}, "", found.out);
    Run({"cpio", "-o", "--quiet", "-H", "odc", "-F", "img/6.cpio"}, "", found.out);

    // zip as it writes on Unix: the host's bytes, no UTF-8 flag; a name in
    // code page 437 is one too.
    Run({"cp", "-a", "t", "z"});
    Put("z/caf\x82.dos", "cp437", "2019-10-11 12:14");
    Run({"zip", "-q", "-r", "-y", "img/7.zip", "z"});
    // The same names with the flag set, where they are all UTF-8.
    Run({"cp", "-a", "t", "u"});
    for (const char* latin1 : {"u/caf\xe9.txt", "u/caf\xe8.txt"}) {
      std::filesystem::remove(work_ / latin1);
    }
    Run({"zip", "-q", "-r", "-y", "flag.zip", "u"});
    std::string flagged = tu::ReadFile(work_ / "flag.zip");
    for (size_t at = flagged.find("PK\x03\x04"); at != std::string::npos;
         at = flagged.find("PK\x03\x04", at + 4))
      flagged[at + 7] = static_cast<char>(flagged[at + 7] | 0x08);
    for (size_t at = flagged.find("PK\x01\x02"); at != std::string::npos;
         at = flagged.find("PK\x01\x02", at + 4))
      flagged[at + 9] = static_cast<char>(flagged[at + 9] | 0x08);
    tu::WriteFile(work_ / "img/8.zip", flagged);
    // Compressed, read through libarchive's filters.
    Run({"tar", "--format=posix", "-z", "--sort=name", "-cf", "img/9.tgz", "t"});
  }

  // Compares every volume of `tape` with its lister's members.
  void Compare(const std::string& tape, const std::vector<std::vector<Member>>& listed,
               const std::vector<bool>& zip) {
    for (size_t v = 0; v < listed.size(); ++v) {
      SCOPED_TRACE("volume " + std::to_string(v + 1) + " of " + tape);
      const TapeReport utf8 = KxpTape(tape, static_cast<int>(v + 1), "C.UTF-8");
      const TapeReport c = KxpTape(tape, static_cast<int>(v + 1), "C");
      EXPECT_EQ(utf8.text, c.text);
      EXPECT_THAT(utf8.errors, ::testing::ElementsAre());
      EXPECT_THAT(Described(utf8.members),
                  ::testing::ElementsAreArray(Described(Expected(listed[v], zip[v]))));
    }
  }

  tu::TempDir work_;
};

TEST_F(TapeDifferential, TarFormatsCpioAndZip) {
  // cpio's lister shows the minute for times of the last half year.
  const std::time_t recent = (std::time(nullptr) - 10 * 86400) / 60 * 60;
  std::tm tm{};
  gmtime_r(&recent, &tm);
  MakeImages(recent);
  const std::string img = work_ / "img";
  std::vector<std::vector<Member>> listed;
  for (const char* tar : {"1.tar", "2.tar", "3.tar", "4.tar"})
    listed.push_back(TarListing(img, {tar}));
  listed.push_back(CpioListing(img, "5.cpio", tm.tm_year + 1900));
  listed.push_back(CpioListing(img, "6.cpio", tm.tm_year + 1900));
  listed.push_back(ZipListing(img, "7.zip"));
  listed.push_back(ZipListing(img, "8.zip"));
  listed.push_back(TarListing(img, {"9.tgz"}));
  // Every member of the trees is there.
  EXPECT_EQ(listed[0].size(), 32u);
  Compare(img, listed, {false, false, false, false, false, false, true, true, false});
}

// Where kxp-tape or the ISO reader and bsdtar differ, and why: the one
// table of the differences. `member` is the member's name and directory
// as kxp-tape shows it ("name|dir"); an empty `member` says bsdtar stops
// with an error in the image, after the members it lists, which the
// reader lists too. Else bsdtar gives the member with the `field` (size)
// `bsdtar` where the reader gives `ours`, or (`field` "listed") lists a
// member the reader leaves out.
struct Difference {
  const char* image;
  const char* member;
  const char* field;
  const char* bsdtar;
  const char* ours;
  const char* reason;
};
constexpr Difference kDifferences[] = {
    {"2.tar", "", "", "", "",
     "GNU tar writes a Latin-1 name into the pax path record as the host's bytes; bsdtar "
     "cannot convert it from UTF-8 and stops there, GNU tar and kxp-tape list it"},
    {"9.tgz", "", "", "", "", "the same pax archive compressed"},
    {"5.cpio", "link.txt|\\c", "size", "0", "10",
     "a symbolic link's size: bsdtar's mtree gives a link none; kxp-tape gives the target's "
     "length, as cpio -tv and zipinfo do"},
    {"6.cpio", "link.txt|\\c", "size", "0", "10", "the same"},
    {"7.zip", "link.txt|\\z", "size", "0", "10", "the same"},
    {"8.zip", "link.txt|\\u", "size", "0", "10", "the same"},
    {"stub.zip", "link.txt|\\z", "size", "0", "10", "the same"},
    {"rr.iso", "link.txt|\\", "listed", "", "",
     "a symbolic link on a medium is not catalogued (regular files only)"},
    {"rr.iso", "README.TXT|\\", "size", "0", "5",
     "a hard link has its file's size; bsdtar gives the entry libarchive takes for the "
     "link size 0 (its data is the other name's)"},
    {"joliet.iso", "hard.txt|\\", "size", "0", "5",
     "the same (xorriso leaves the symbolic link out)"},
};

// Applies the table to bsdtar's rows of `image` (Described form) and
// checks that each difference it names is there; false when bsdtar stops
// in the image (then its rows must be among `ours`).
bool Differences(const std::string& image, bool complete, std::vector<std::string>& bsdtar,
                 const std::vector<std::string>& ours) {
  for (const Difference& d : kDifferences) {
    if (image != d.image || *d.member != '\0') continue;
    EXPECT_FALSE(complete) << image << ": bsdtar no longer stops (" << d.reason << ")";
    for (const std::string& row : bsdtar) EXPECT_THAT(ours, ::testing::Contains(row));
    return false;
  }
  EXPECT_TRUE(complete) << image;
  for (const Difference& d : kDifferences) {
    if (image != d.image) continue;
    SCOPED_TRACE(std::string(d.member) + ": " + d.reason);
    const std::string prefix = std::string(d.member) + "|";
    auto it = std::find_if(bsdtar.begin(), bsdtar.end(),
                           [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    if (it == bsdtar.end()) {
      ADD_FAILURE() << "bsdtar does not list it";
      continue;
    }
    if (std::string(d.field) == "listed") {
      EXPECT_FALSE(std::any_of(ours.begin(), ours.end(), [&](const std::string& r) {
        return r.rfind(prefix, 0) == 0;
      })) << "it is listed now";
      bsdtar.erase(it);
      continue;
    }
    // "name|dir|size|minute"
    const size_t size_at = prefix.size();
    const size_t size_end = it->find('|', size_at);
    EXPECT_EQ(it->substr(size_at, size_end - size_at), d.bsdtar);
    it->replace(size_at, size_end - size_at, d.ours);
  }
  return true;
}

// The same images, and zips as other writers make them, as bsdtar reads
// them: kxp-tape agrees member for member (bsdtar's mtree lists a
// directory's members in an order of its own: the order is not compared),
// but for the differences the table names.
TEST_F(TapeDifferential, BsdtarAgrees) {
  MakeImages((std::time(nullptr) - 10 * 86400) / 60 * 60);
  // A zip written to a pipe (sizes in data descriptors), and one after a
  // self-extractor's stub.
  Run({"cp", "-a", "t", "p"});
  // (zip stores links as they are, which it refuses to do on a pipe: it
  // follows them there.)
  Run({"bash", "-o", "pipefail", "-c", "zip -q -r - p | cat > img/piped.zip"});
  Run({"sh", "-c", "head -c 3000 /dev/urandom > stub && cat stub img/7.zip > img/stub.zip"});
  const std::string img = work_ / "img";
  const std::vector<std::pair<std::string, bool>> images = {
      {"1.tar", false},  {"2.tar", false},    {"3.tar", false},  {"4.tar", false},
      {"5.cpio", false}, {"6.cpio", false},   {"7.zip", true},   {"8.zip", true},
      {"9.tgz", false},  {"piped.zip", true}, {"stub.zip", true}};
  for (size_t v = 0; v < images.size(); ++v) {
    const auto& [file, zip] = images[v];
    SCOPED_TRACE(file);
    bool complete = false;
    std::vector<std::string> bsdtar = Described(Expected(BsdtarListing(img, file, &complete), zip));
    const TapeReport report = KxpTape(img, static_cast<int>(v + 1), "C");
    EXPECT_THAT(report.errors, ::testing::ElementsAre());
    const std::vector<std::string> ours = Described(report.members);
    if (Differences(file, complete, bsdtar, ours)) {
      EXPECT_THAT(ours, ::testing::UnorderedElementsAreArray(bsdtar));
    }
  }
}

// ISO images as xorriso writes them, read as kxp-shelver reads them and by
// bsdtar: the same files with the same sizes and times, but for the
// differences the table names.
TEST_F(TapeDifferential, BsdtarAgreesOnIsoImages) {
  Put("i/README.TXT", "hello", "1993-06-15 00:05");
  Put("i/A long file name.document", std::string(1500, 'a'), "2001-02-03 16:05");
  Put("i/sub/deeper/notes.txt", "notes", "2013-04-05 06:07");
  Run({"ln", "-s", "README.TXT", "i/link.txt"});
  Run({"ln", "i/README.TXT", "i/hard.txt"});
  const std::vector<std::pair<std::string, std::vector<std::string>>> images = {
      {"rr.iso", {"-R", "-J"}}, {"joliet.iso", {"--norock", "-J"}}};
  for (const auto& [name, options] : images) {
    SCOPED_TRACE(name);
    std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", name, "i"});
    Run(argv);
    bool complete = false;
    std::vector<std::string> bsdtar;
    for (const Member& m : BsdtarListing(work_.path(), name, &complete)) {
      if (m.is_dir) continue;
      const size_t slash = m.name.rfind('/');
      bsdtar.push_back(m.name.substr(slash == std::string::npos ? 0 : slash + 1) + "|\\" +
                       (slash == std::string::npos ? "" : m.name.substr(0, slash)) + "|" +
                       std::to_string(m.size) + "|" + m.minute);
    }
    std::vector<std::string> ours;
    const diskette::MediumContents listing = diskette::IsoImageDiskette(work_ / name)->List();
    EXPECT_THAT(listing.errors, ::testing::ElementsAre());
    for (const diskette::MediumFile& f : listing.files) {
      std::tm tm{};
      gmtime_r(&f.mtime, &tm);
      char minute[32];
      std::strftime(minute, sizeof minute, "%Y-%m-%d %H:%M", &tm);
      const size_t slash = f.path.rfind('/');
      ours.push_back(f.path.substr(slash == std::string::npos ? 0 : slash + 1) + "|\\" +
                     (slash == std::string::npos ? "" : f.path.substr(0, slash)) + "|" +
                     std::to_string(f.size) + "|" + minute);
    }
    if (Differences(name, complete, bsdtar, ours)) {
      EXPECT_THAT(ours, ::testing::UnorderedElementsAreArray(bsdtar));
    }
  }
}

// GNU tar multi-volume sets, each part a tape file: one member line where
// the member begins, with its whole size, and no error for the cuts.
TEST_F(TapeDifferential, MultiVolumeSets) {
  Put("m/big.bin", std::string(300000, 'b'), "2020-05-06 07:08");
  Put("m/after.txt", "after", "2020-05-06 07:09");
  for (const char* format : {"gnu", "posix"}) {
    for (bool labelled : {false, true}) {
      SCOPED_TRACE(std::string(format) + (labelled ? " labelled" : ""));
      const std::string dir = work_ / (std::string(format) + (labelled ? "-v" : ""));
      std::filesystem::create_directory(dir);
      std::vector<std::string> argv = {"tar", std::string("--format=") + format, "-M", "-L", "120"};
      if (labelled) argv.insert(argv.end(), {"-V", "Weekly"});
      argv.insert(argv.end(), {"-cf", dir + "/1.tar", "-f", dir + "/2.tar", "-f", dir + "/3.tar",
                               "m/big.bin", "m/after.txt"});
      Run(argv);
      std::vector<Member> all = TarListing(dir, {"1.tar", "2.tar", "3.tar"});
      ASSERT_EQ(all.size(), 2u);
      // kxp-tape's three reports together are the set's listing.
      std::vector<Member> expected = Expected(all, false);
      std::vector<Member> got;
      for (int v = 1; v <= 3; ++v) {
        for (const char* locale : {"C.UTF-8", "C"}) {
          TapeReport r = KxpTape(dir, v, locale);
          EXPECT_THAT(r.errors, ::testing::ElementsAre()) << v << locale;
          if (std::string(locale) == "C") got.insert(got.end(), r.members.begin(), r.members.end());
        }
      }
      EXPECT_THAT(Described(got), ::testing::ElementsAreArray(Described(expected)));
    }
  }
}

}  // namespace
}  // namespace kxp
