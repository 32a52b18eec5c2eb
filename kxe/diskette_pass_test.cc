#include "kxe/diskette_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "console/console_testing.h"
#include "kxe/chosen_names.h"
#include "kxe/kxe_testing.h"
#include "kxe/pass_journal.h"
#include "kxe/restart.h"
#include "kxe/warning_box.h"
#include "kxe/work_file.h"
#include "kxe/work_order.h"
#include "media/diskette_medium.h"
#include "media/diskette_testing.h"
#include "media/fat_diskette.h"
#include "media/fat_testing.h"
#include "platform/hostfs_faults.h"
#include "platform/rollback_journal.h"
#include "platform/volume_label.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

using kxp::testing::Exists;
using kxp::testing::ReadFile;
using kxp::testing::SplitLines;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

TEST(DisketteNames, OnlyNamesInTheRoot) {
  for (const char* ok : {"README.TXT", "A", "..X", "X..", "...", "."})
    EXPECT_TRUE(SafeDisketteName(ok)) << ok;
  for (const char* bad : {"..", "..\\..\\ETC\\X", "SUB\\X.TXT", "../X", "C:X", "X/"})
    EXPECT_FALSE(SafeDisketteName(bad)) << bad;
}

// 1993-06-15 10:30:08 UTC.
constexpr std::time_t kFileTime = 740140208;

// Keys typed by a user who may change the diskette before pressing one.
class UserKeys : public FakeKeySource {
 public:
  std::optional<KeyCode> ReadKey() override {
    auto action = before_read.find(reads());
    if (action != before_read.end()) action->second();
    return FakeKeySource::ReadKey();
  }
  std::map<int, std::function<void()>> before_read;  // by the number of keys read so far
};

// Diskettes as directories behind drive A (a link to the one in the drive),
// a SHELVER that logs its arguments, the work files in a temp directory.
template <ConsoleTestRig::Mode kMode>
struct PassFixture : ::testing::Test {
  TempDir root;
  ConsoleTestRig rig{kMode};
  UserKeys keys;
  KxeSettings settings;
  KxeRun run;
  kxp::testing::ScopedEnv drive_a{"KXP_DRIVE_A", root / "drive"};
  // The host's drives (drive A: the link above) unless a test puts fakes
  // in.
  diskette::Drives* drives = &diskette::HostDrives();
  // Or diskettes in memory (UseFakes): the pass's logic on the seam's fake.
  diskette::FakeDrives fakes;
  std::map<std::string, diskette::FakeDiskette> fake_disks;
  bool fake = false;

  PassFixture() {
    AttachConsole({&rig.terminal(), &keys, &rig.tones(), &rig.clock()});
    InitScreen(ConsoleTestRig::TestProgram());
    keys.set_terminal(false);
    mkdir((root / "temp").c_str(), 0700);
    settings.control.temp_dir = std::string(root / "temp/");
    settings.control.swap_dir = settings.control.temp_dir;
    settings.diskette_drive = "A:\\";
    settings.database.base_name = "ARCHIVE";
    settings.control.shelver_program = std::string(root / "shelver");
    WriteFile(root / "shelver", "#!/bin/sh\necho \"$*\" >> \"" + root / "shelver.log" + "\"\n");
    chmod((root / "shelver").c_str(), 0700);
  }

  void UseFakes() {
    fake = true;
    drives = &fakes;
  }
  void Diskette(const std::string& name, const std::string& label,
                const std::vector<std::string>& files) {
    if (fake) {
      diskette::FakeDiskette& disk = fake_disks[name];
      disk = diskette::FakeDiskette{};
      disk.listing.dos_dirs = {"\\"};
      if (!label.empty()) disk.label = label;
      for (const std::string& f : files) File(name + "/" + f, "data");
      return;
    }
    mkdir((root / name).c_str(), 0700);
    if (!label.empty()) WriteFile(root / name + "/" + volume_label::kLabelFileName, label + "\n");
    for (const std::string& f : files) File(name + "/" + f, "data");
  }
  // A file of a diskette, with the time every chosen entry is catalogued
  // with.
  void File(const std::string& path, const std::string& data, std::time_t mtime = kFileTime) {
    if (fake) {
      const size_t slash = path.find('/');
      diskette::MediumContents& listing = fake_disks[path.substr(0, slash)].listing;
      listing.files.push_back(FakeFile(path.substr(slash + 1), data.size(), mtime));
      if (std::find(listing.dos_dirs.begin(), listing.dos_dirs.end(),
                    listing.files.back().dos_dir) == listing.dos_dirs.end())
        listing.dos_dirs.push_back(listing.files.back().dos_dir);
      return;
    }
    WriteFile(root / path, data);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / path).c_str(), times, 0), 0);
  }
  void Insert(const std::string& name) {
    if (fake) {
      fakes.in_drive['A'] = &fake_disks[name];
      return;
    }
    unlink((root / "drive").c_str());
    ASSERT_EQ(symlink((root / name).c_str(), (root / "drive").c_str()), 0);
  }
  // Inserts `name` before the `n`-th key (counted from 0) is read.
  void InsertBeforeKey(int n, const std::string& name) {
    keys.before_read[n] = [this, name] { Insert(name); };
  }
  // A work file of an older run, without its chosen entries.
  void LegacyWork(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string bytes;
    for (const auto& [file, label] : records) {
      WorkImage image = EncodeWork({Text(file), Text(label)});
      bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
    }
    WriteFile(root / (std::string("temp/") + kWorkFileName), bytes);
  }
  // The plan as the ordering leaves it: the work file and beside it the
  // chosen entries, each catalogued in the root with the size and time of
  // a file Diskette() makes.
  void Work(const std::vector<std::pair<std::string, std::string>>& records) {
    std::vector<DtaRecord> entries;
    for (const auto& [file, label] : records) {
      DtaRecord r;
      r.FileName = PaddedFileName(file);
      r.SetDirName("\\");
      r.SetVolumeLabel(label);
      r.FileSize = 4;
      r.FileStamp = diskette::FileStampOf(kFileTime);
      entries.push_back(r);
    }
    Plan(entries);
  }
  void Plan(const std::vector<DtaRecord>& entries) {
    std::string work, chosen;
    for (const DtaRecord& r : entries) {
      DtaImage image = EncodeDta(r);
      chosen.append(reinterpret_cast<const char*>(image.data()), image.size());
      WorkImage w = WorkOfChosen(image.data());
      work.append(reinterpret_cast<const char*>(w.data()), w.size());
    }
    WriteFile(root / (std::string("temp/") + kWorkFileName), work);
    WriteFile(root / (std::string("temp/") + kChosenFileName), chosen);
  }
  // Runs the pass; the row it ends on is printed too.
  void Pass() {
    struct Flush {
      ~Flush() { NextLine(1); }
    } flush;
    DiskettePass(settings, run, *drives);
  }
  // Whether diskette `path` ("d1/SUB/A.TXT") still holds the file.
  bool OnMedium(const std::string& path) {
    if (!fake) return Exists(root / path);
    const size_t slash = path.find('/');
    for (const diskette::MediumFile& f : fake_disks[path.substr(0, slash)].listing.files)
      if (f.path == path.substr(slash + 1)) return true;
    return false;
  }
  // A file of a fake diskette at `rel` ("SUB/long name.bak"), named as a
  // directory diskette names it.
  static diskette::MediumFile FakeFile(const std::string& rel, uint64_t size, std::time_t mtime) {
    diskette::MediumFile f;
    f.path = rel;
    f.dos_dir = "\\";
    size_t from = 0;
    for (size_t slash; (slash = rel.find('/', from)) != std::string::npos; from = slash + 1)
      f.dos_dir += (f.dos_dir == "\\" ? "" : "\\") +
                   diskette::DosDirComponent(rel.substr(from, slash - from));
    f.file_name = PaddedFileName(diskette::CatalogName(rel.substr(from))).str();
    f.dir_name = StoredDirName(NormalizeDir(Text(f.dos_dir)).view()).str();
    f.size = size;
    f.mtime = mtime;
    return f;
  }
  std::vector<std::string> Shelver() { return SplitLines(ReadFile(root / "shelver.log")); }
  std::vector<std::string>& Lines() { return rig.terminal().lines; }
  bool Printed(const std::string& line) {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  std::string Volume() { return ReadFile(root / (std::string("temp/") + kVolumeFileName)); }
};

using PassTest = PassFixture<ConsoleTestRig::kLineMode>;
using PassScreenTest = PassFixture<ConsoleTestRig::kFullScreen>;

const std::string kMount1 = MountLine("DISK1", "DISK2");
const std::string kMount2 = MountLine("DISK2", "NONE");

TEST_F(PassTest, TwoDiskettesFromPromptToShelver) {
  Diskette("d1", "DISK1", {"A.TXT", "keep.txt"});
  Diskette("d2", "disk2", {"C.TXT"});
  Diskette("outside", "", {"X"});
  Insert("d1");  // already in the drive: still asked for
  InsertBeforeKey(1, "d2");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "disk1"}, {"..", "DISK1"}, {"C.TXT", "DISK2"}});
  keys.TypeText("\n\n");
  Pass();

  EXPECT_TRUE(Printed(kMount1));
  EXPECT_TRUE(Printed(DeleteLine("A.TXT", "OK")));
  EXPECT_TRUE(Printed(DeleteLine("B.TXT", "ERROR", "not found")));
  EXPECT_TRUE(Printed(DeleteLine("..", "ERROR", "not found")));
  EXPECT_TRUE(Printed(kMount2));
  EXPECT_TRUE(Printed(DeleteLine("C.TXT", "OK")));
  EXPECT_FALSE(Exists(root / "d1/A.TXT"));
  EXPECT_TRUE(Exists(root / "d1/keep.txt"));
  EXPECT_TRUE(Exists(root / "outside/X"));
  EXPECT_FALSE(Exists(root / "d2/C.TXT"));
  EXPECT_EQ(Shelver(), (std::vector<std::string>{"/CATALOG /NW /NP /A: /FARCHIVE",
                                                 "/CATALOG /NW /NP /A: /FARCHIVE"}));
  EXPECT_EQ(Volume(), "DISK1      \n");  // the last diskette is not recorded
  EXPECT_TRUE(run.discard_work_files);
}

// An image library: the image with the label wanted is in the drive at
// once; two with that label are as an empty drive, and the line says which
// two; the file is deleted inside the image and SHELVER gets the image as
// the drive.
TEST_F(PassTest, ALibraryHoldsTheImageWanted) {
  mkdir((root / "lib").c_str(), 0700);
  fat::testing::ImageContents contents;
  contents.label = "DISK1";
  contents.files = {{"A.TXT", "data", kFileTime}, {"B.TXT", "data", kFileTime}};
  contents.tz.clear();
  ASSERT_EQ(fat::testing::MakeFatImage(root / "lib/one.img", contents), "");
  ASSERT_EQ(fat::testing::MakeFatImage(root / "lib/two.img", contents), "");
  WriteFile(root / "shelver",
            "#!/bin/sh\necho \"$KXP_DRIVE_A $*\" >> \"" + root / "shelver.log" + "\"\n");
  Insert("lib");
  keys.before_read[1] = [&] { unlink((root / "lib/two.img").c_str()); };
  Work({{"A.TXT", "DISK1"}});
  keys.TypeText("\n\n");
  Pass();
  const std::vector<std::string> expected = {
      MountLine("DISK1", "NONE"), "      DISK1        in 2 images: one.img, two.img !", "",
      MountLine("DISK1", "NONE"), DeleteLine("A.TXT", "OK")};
  ASSERT_GE(Lines().size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(Lines().end() - expected.size(), Lines().end()), expected);
  EXPECT_EQ(Shelver(),
            std::vector<std::string>{root / "drive/one.img /CATALOG /NW /NP /A: /FARCHIVE"});
  EXPECT_EQ(fat::testing::FsckComplaint(root / "lib/one.img"), "");
  const std::string left = fat::testing::BareListing(root / "lib/one.img");
  EXPECT_EQ(left.find("A.TXT"), std::string::npos) << left;
  EXPECT_NE(left.find("B.TXT"), std::string::npos) << left;
}

// The FAT image at `image` in drive A, whose removals let `meanwhile` write
// the image between their plan and their lock, as another program may.
struct RacedImageDrives : diskette::Drives {
  std::string image;
  std::function<void()> meanwhile;

  struct Medium : diskette::DisketteMedium {
    explicit Medium(RacedImageDrives& drives)
        : drives(drives), fat(diskette::FatImageDiskette(drives.image)) {}
    std::optional<std::string> Label() override { return fat->Label(); }
    diskette::MediumContents List() override { return fat->List(); }
    bool Remove(const diskette::MediumFile& file, std::string* error) override {
      return fat->Remove(file, error);
    }
    std::vector<diskette::RemoveResult> RemoveAll(const std::vector<diskette::MediumFile>& files,
                                                  const diskette::RemovedSoFar& so_far) override {
      std::vector<diskette::RemoveResult> results =
          diskette::RemoveAllFromFatImage(drives.image, files, [&](int point) {
            if (point == rollback::kBeforeTheLock) drives.meanwhile();
          });
      if (so_far && !files.empty()) so_far(0, files.size(), results);
      return results;
    }
    std::optional<diskette::MediumSpace> Space() override { return fat->Space(); }
    std::string Where() const override { return drives.image; }
    RacedImageDrives& drives;
    std::unique_ptr<diskette::DisketteMedium> fat;
  };

  std::optional<diskette::ImageLibrary> Library(char) override { return std::nullopt; }
  std::unique_ptr<diskette::DisketteMedium> Open(char, std::string*) override {
    return std::make_unique<Medium>(*this);
  }
  std::unique_ptr<diskette::DisketteMedium> OpenImage(const diskette::LibraryImage&) override {
    return std::make_unique<Medium>(*this);
  }
};

// A user's mcopy into the image between the deletion's plan and its write:
// nothing is written, the line says why, and the file counts as not deleted
// (the run's exit status 1).
TEST_F(PassTest, AnImageWrittenMeanwhileIsAnErrorWithItsReason) {
  fat::testing::ImageContents contents;
  contents.label = "DISK1";
  contents.files = {{"A.TXT", "data", kFileTime}, {"B.TXT", "data", kFileTime}};
  contents.tz.clear();
  RacedImageDrives raced;
  raced.image = root / "one.img";
  ASSERT_EQ(fat::testing::MakeFatImage(raced.image, contents), "");
  WriteFile(root / "new", "copied in meanwhile");
  raced.meanwhile = [&] {
    ASSERT_EQ(kxp::testing::Run({"/usr/bin/mcopy", "-i", raced.image, root / "new", "::/NEW.TXT"},
                                fat::testing::MtoolsOptions())
                  .exit_code,
              0);
  };
  drives = &raced;
  Work({{"A.TXT", "DISK1"}});
  keys.TypeText("\n");
  Pass();
  // The reason fits the line's 80 columns.
  EXPECT_TRUE(
      Printed(DeleteLine("A.TXT", "ERROR", "could not delete: image changed since it was read")))
      << ::testing::PrintToString(Lines());
  EXPECT_EQ(run.not_deleted, 1u);
  EXPECT_EQ(fat::testing::FsckComplaint(raced.image), "");
  const std::string left = fat::testing::BareListing(raced.image);
  EXPECT_NE(left.find("A.TXT"), std::string::npos) << left;
  EXPECT_NE(left.find("NEW.TXT"), std::string::npos) << left;
}

// The library's policy at the prompt, on fakes: two images of the label
// wanted (in any case) are named and neither is taken; with none, the
// damaged images are named, as any of them may be it; the one image of it
// that does not read is named and not taken. Then the one sound image takes
// the deletion, and SHELVER gets it as the drive.
TEST_F(PassTest, TheLibraryAtThePrompt) {
  UseFakes();
  Diskette("one", "DISK1", {"A.TXT", "B.TXT"});
  fakes.images["/lib/one.img"] = &fake_disks["one"];
  const diskette::LibraryImage one{"/lib/one.img", "one.img", "DISK1", {}};
  const diskette::LibraryImage copy{"/lib/copy.img", "copy.img", "disk1", {}};
  const diskette::LibraryImage bad{"/lib/bad.img", "bad.img", std::nullopt, "not a FAT image: x"};
  const diskette::LibraryImage other{"/lib/two.img", "two.img", "DISK2", {}};
  // No fake of its own: it lists an error, as an image that does not read.
  const diskette::LibraryImage unread{"/lib/unread.img", "unread.img", "DISK1", {}};
  auto library = [&](std::vector<diskette::LibraryImage> images) {
    fakes.libraries.erase('A');
    fakes.libraries.emplace('A', diskette::ImageLibrary("/lib", std::move(images)));
  };
  library({copy, one, other});
  keys.before_read[1] = [&] { library({bad, other}); };
  keys.before_read[2] = [&] { library({unread, other}); };
  keys.before_read[3] = [&] { library({bad, one, other}); };
  WriteFile(root / "shelver",
            "#!/bin/sh\necho \"$KXP_DRIVE_A $*\" >> \"" + root / "shelver.log" + "\"\n");
  Work({{"A.TXT", "DISK1"}});
  keys.TypeText("\n\n\n\n");
  Pass();
  const std::vector<std::string> expected = {MountLine("DISK1", "NONE"),
                                             "      DISK1        in 2 images: copy.img, one.img !",
                                             "",
                                             MountLine("DISK1", "NONE"),
                                             "      DISK1        not found; damaged: bad.img !",
                                             "",
                                             MountLine("DISK1", "NONE"),
                                             "      DISK1        in a damaged image: unread.img !",
                                             "",
                                             MountLine("DISK1", "NONE"),
                                             DeleteLine("A.TXT", "OK")};
  ASSERT_GE(Lines().size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(Lines().end() - expected.size(), Lines().end()), expected);
  EXPECT_EQ(fake_disks["one"].removed, std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(Shelver(), std::vector<std::string>{"/lib/one.img /CATALOG /NW /NP /A: /FARCHIVE"});
}

// What the medium refuses is an "ERROR" with the system's words, of that
// file alone; a plan naming one file twice deletes it once.
TEST_F(PassTest, ARefusedRemovalIsAnErrorOfThatFileAlone) {
  UseFakes();
  Diskette("d1", "DISK1", {"A.TXT", "B.TXT"});
  fake_disks["d1"].refuse = {"A.TXT"};
  Insert("d1");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "DISK1"}, {"B.TXT", "DISK1"}});
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed(DeleteLine("A.TXT", "ERROR", "could not delete: Read-only file system")));
  EXPECT_TRUE(Printed(DeleteLine("B.TXT", "OK")));
  EXPECT_TRUE(Printed(DeleteLine("B.TXT", "ERROR", "not found")));
  EXPECT_EQ(fake_disks["d1"].removed, std::vector<std::string>{"B.TXT"});
  EXPECT_EQ(fake_disks["d1"].batches, std::vector<size_t>{2});  // B.TXT once
  EXPECT_EQ(run.not_deleted, 2u);
  EXPECT_EQ(Shelver().size(), 1u);
}

// Each diskette's files go in one removal of the medium (one journalled
// write of a FAT image); the lines stay one per entry in the plan's order,
// each with its own outcome, and the journal holds every entry done.
TEST_F(PassTest, EachDisketteIsOneBatchRemoval) {
  UseFakes();
  Diskette("d1", "DISK1", {"A.TXT", "B.TXT", "C.TXT", "KEEP.TXT"});
  Diskette("d2", "DISK2", {"D.TXT"});
  fake_disks["d1"].refuse = {"B.TXT"};
  Insert("d1");
  InsertBeforeKey(1, "d2");
  Work({{"A.TXT", "DISK1"},
        {"B.TXT", "DISK1"},
        {"GONE.TXT", "DISK1"},
        {"C.TXT", "DISK1"},
        {"D.TXT", "DISK2"}});
  keys.TypeText("\n\n");
  Pass();
  const std::vector<std::string> d1 = {
      DeleteLine("A.TXT", "OK"),
      DeleteLine("B.TXT", "ERROR", "could not delete: Read-only file system"),
      DeleteLine("GONE.TXT", "ERROR", "not found"), DeleteLine("C.TXT", "OK")};
  auto first = std::find(Lines().begin(), Lines().end(), d1[0]);
  ASSERT_NE(first, Lines().end());
  ASSERT_GE(Lines().end() - first, static_cast<ptrdiff_t>(d1.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<ptrdiff_t>(d1.size())), d1);
  EXPECT_TRUE(Printed(DeleteLine("D.TXT", "OK")));
  EXPECT_EQ(fake_disks["d1"].batches, std::vector<size_t>{3});
  EXPECT_EQ(fake_disks["d1"].removed, (std::vector<std::string>{"A.TXT", "C.TXT"}));
  EXPECT_EQ(fake_disks["d2"].batches, std::vector<size_t>{1});
  EXPECT_EQ(run.not_deleted, 2u);
  std::string reason;
  std::vector<WorkImage> work;
  for (const char* f : {"A.TXT", "B.TXT", "GONE.TXT", "C.TXT"})
    work.push_back(EncodeWork({Text(f), Text("DISK1")}));
  work.push_back(EncodeWork({Text("D.TXT"), Text("DISK2")}));
  std::optional<PassJournal> j = PassJournal::Open(settings.control.temp_dir, 0, work, &reason);
  ASSERT_TRUE(j) << reason;
  for (size_t i = 0; i < work.size(); ++i) {
    EXPECT_TRUE(j->Entry(i).done) << i;
    EXPECT_EQ(j->Entry(i).deleted, i == 0 || i == 3 || i == 4) << i;
  }
}

TEST_F(PassTest, WrongLabelNoLabelThenTheRightOne) {
  UseFakes();
  Diskette("other", "MYDISK01.234", {});
  Diskette("blank", "", {});
  Diskette("d1", "DISK1", {"A.TXT"});
  Insert("other");
  InsertBeforeKey(1, "blank");
  InsertBeforeKey(2, "d1");
  Work({{"A.TXT", "DISK1"}});
  keys.TypeText("\n\n\n");
  Pass();
  const std::vector<std::string> expected = {MountLine("DISK1", "NONE"),
                                             "      MYDISK01234  is currently mounted !",
                                             "",
                                             MountLine("DISK1", "NONE"),
                                             "      IO/ERROR     on diskette drive !",
                                             "",
                                             MountLine("DISK1", "NONE"),
                                             DeleteLine("A.TXT", "OK")};
  ASSERT_GE(Lines().size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(Lines().end() - expected.size(), Lines().end()), expected);
}

// A label of blanks or bytes 0 identifies no diskette: an entry catalogued
// without a label is never matched by it, and nothing is deleted.
TEST_F(PassTest, BlankLabelIsNoLabel) {
  UseFakes();
  for (const std::string& mounted :
       {std::string("\0\0\0", 3), std::string("   "), std::string(" \0", 2)}) {
    SCOPED_TRACE(::testing::PrintToString(mounted));
    Lines().clear();
    Diskette("blank", "", {"A.TXT"});
    fake_disks["blank"].label = mounted;
    Insert("blank");
    Work({{"A.TXT", ""}, {"A.TXT", std::string("\0\0", 2)}});
    keys.TypeText("\n\x1b");
    rig.ExpectStop([&] { Pass(); });
    EXPECT_TRUE(Printed("      IO/ERROR     on diskette drive !"));
    EXPECT_TRUE(OnMedium("blank/A.TXT"));
  }
}

TEST_F(PassTest, LabelsMatchInTheirNormalForm) {
  UseFakes();
  Diskette("d1", "disk1", {"A.TXT"});
  Diskette("d2", "MYDISK01.234", {"B.TXT"});
  Insert("d1");
  InsertBeforeKey(1, "d2");
  Work({{"A.TXT", std::string("disk1\0\0\0\0\0\0", 11)}, {"B.TXT", "MYDISK01234"}});
  keys.TypeText("\n\n");
  Pass();
  EXPECT_TRUE(Printed(MountLine("DISK1", "MYDISK01234")));
  EXPECT_FALSE(OnMedium("d1/A.TXT"));
  EXPECT_FALSE(OnMedium("d2/B.TXT"));
}

TEST_F(PassTest, EscAtTheSecondDisketteKeepsTheFirstAsCompleted) {
  Diskette("d1", "DISK1", {"A.TXT"});
  Diskette("d2", "DISK2", {"C.TXT"});
  Insert("d1");
  Work({{"A.TXT", "DISK1"}, {"C.TXT", "DISK2"}});
  keys.TypeText("\n\x1b");
  ProgramEnd end = rig.ExpectStop([&] { Pass(); });
  EXPECT_EQ(end.message, "");
  EXPECT_EQ(Volume(), "DISK1      \n");
  EXPECT_FALSE(run.discard_work_files);
  EXPECT_TRUE(Exists(root / "d2/C.TXT"));
  EXPECT_EQ(Shelver().size(), 1u);

  // The next run resumes after DISK1.
  Lines().clear();
  run.restart_marker = *ReadVolumeFile(VolumeFilePath(settings.control.temp_dir));
  Insert("d2");
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed("* " + CentredInBox("Last completed : DISK1      ").str() + " *"));
  EXPECT_EQ(Lines()[std::find(Lines().begin(), Lines().end(), kMount2) - Lines().begin() - 1], "");
  EXPECT_FALSE(Printed(kMount1));
  EXPECT_FALSE(Exists(root / "d2/C.TXT"));
  EXPECT_EQ(Shelver().size(), 2u);
  EXPECT_TRUE(run.discard_work_files);
}

TEST_F(PassTest, RestartMarkers) {
  Diskette("d1", "LABEL01", {"A"});
  Diskette("d3", "LABEL03", {"C"});
  Work({{"A", "LABEL01"}, {"B", "LABEL02"}, {"C", "LABEL03"}});
  Insert("d3");
  keys.TypeText("\n");
  run.restart_marker = "LABEL02    ";
  Pass();
  EXPECT_TRUE(Exists(root / "d1/A"));
  EXPECT_FALSE(Exists(root / "d3/C"));
  EXPECT_EQ(Shelver().size(), 1u);

  // Above every label: nothing to do, the run ends normally.
  Lines().clear();
  run.discard_work_files = false;
  run.restart_marker = "ZZZ";
  Pass();
  EXPECT_EQ(Shelver().size(), 1u);
  EXPECT_TRUE(run.discard_work_files);
  for (const std::string& l : Lines()) EXPECT_EQ(l.find("Mount"), std::string::npos) << l;

  // From the first volume: the box, then every diskette.
  Lines().clear();
  run.restart_marker = FirstVolumeMarker();
  keys.TypeText("\x1b");
  rig.ExpectStop([&] { Pass(); });
  EXPECT_TRUE(Printed("* " + std::string(25, ' ') + "Restart at FIRST volume" +
                      std::string(26, ' ') + " *"));
  EXPECT_TRUE(Printed(MountLine("LABEL01", "LABEL02")));
  EXPECT_TRUE(IsFresh(run.restart_marker));
}

TEST_F(PassTest, ManualAndParametersFromTheEnvironment) {
  Diskette("d1", "D1", {"A"});
  Diskette("d2", "D2", {});
  Insert("d1");
  InsertBeforeKey(1, "d2");
  Work({{"A", "D1"}, {"B", "D2"}});
  settings.shelver_parameters = "/catalog";
  settings.base_options = "/X";
  keys.TypeText("\n\n");
  Pass();
  EXPECT_EQ(Shelver(), (std::vector<std::string>{"/catalog /NW /NP /X /A: /FARCHIVE",
                                                 "/catalog /NW /NP /X /A: /FARCHIVE"}));

  settings.manual = true;
  settings.shelver_parameters = "/NW";
  run.restart_marker.clear();
  unlink((root / "shelver.log").c_str());
  Insert("d1");
  InsertBeforeKey(keys.reads() + 1, "d2");
  keys.TypeText("\n\n");
  Pass();
  EXPECT_EQ(Shelver(), (std::vector<std::string>{"/NW /X /A: /FARCHIVE", "/NW /X /A: /FARCHIVE"}));
}

TEST_F(PassScreenTest, ColumnsAndColours) {
  Diskette("other", "OTHER", {});
  Diskette("d1", "DISK1", {"A.TXT"});
  Insert("other");
  InsertBeforeKey(2, "d1");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "DISK1"}});
  keys.Type(kKeyUp);  // ignored
  keys.TypeText("\n\n");
  Pass();
  const int del = Console().current_line - 1;  // the B.TXT line
  const int mount = del - 5;                   // the first prompt
  EXPECT_EQ(rig.Row(mount + 3), rig.Row(mount));
  EXPECT_EQ(rig.Row(mount), " " + MountLine("DISK1", "NONE"));
  for (auto [col, attr] : std::vector<std::pair<int, uint8_t>>{{2, kAttrCyan},
                                                               {8, kAttrWhite},
                                                               {20, kAttrCyan},
                                                               {60, kAttrCyan},
                                                               {68, kAttrLightMagenta}})
    EXPECT_EQ(rig.Attr(mount, col), attr) << col;
  EXPECT_EQ(rig.Attr(mount + 1, 8), kAttrLightRed);
  EXPECT_EQ(rig.Attr(mount + 1, 20), kAttrRed);
  EXPECT_EQ(rig.Attr(mount + 2, 2), kAttrCyan);
  EXPECT_EQ(rig.Row(del - 1), " " + DeleteLine("A.TXT", "OK"));
  EXPECT_EQ(rig.Attr(del - 1, 2), kAttrCyan);
  EXPECT_EQ(rig.Attr(del - 1, 11), kAttrLightCyan);
  EXPECT_EQ(rig.Attr(del - 1, 24), kAttrLightGreen);
  EXPECT_EQ(rig.Row(del), " " + DeleteLine("B.TXT", "ERROR", "not found"));
  EXPECT_EQ(rig.Attr(del, 24), kAttrLightRed);
  EXPECT_EQ(rig.Attr(del, 28), kAttrLightRed);
  EXPECT_EQ(rig.Attr(del, 30), kAttrRed);
  // SHELVER's run left the screen as it was.
  EXPECT_EQ(Shelver().size(), 1u);
  EXPECT_FALSE(rig.screen().cursor().visible);
}

// A record cut short at the end of the work file is no record: the pass
// does the whole ones and has the last diskette catalogued again.
TEST_F(PassTest, PartialLastRecordIsNoRecord) {
  Diskette("d1", "DISK1", {"A.TXT"});
  Insert("d1");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "DISK1"}});
  WriteFile(root / (std::string("temp/") + kWorkFileName),
            ReadFile(root / (std::string("temp/") + kWorkFileName)).substr(0, 25 + 13));
  keys.TypeText("\n");
  Pass();
  EXPECT_FALSE(Exists(root / "d1/A.TXT"));
  EXPECT_FALSE(Printed(DeleteLine("B.TXT", "ERROR")));
  EXPECT_EQ(Shelver().size(), 1u);
  EXPECT_TRUE(run.discard_work_files);
}

// The chosen entry's own file goes, in its directory, and only when it is
// still the catalogued one; a namesake in the root stays.
TEST_F(PassTest, TheChosenEntrysOwnFile) {
  UseFakes();
  Diskette("d1", "DISK1", {"OLD1.BAK"});
  File("d1/SUB/OLD1.BAK", "data");
  File("d1/SUB/long name file.bak", "data");
  File("d1/SUB/CHANGED.BAK", "data", kFileTime + 60);
  Insert("d1");
  std::vector<DtaRecord> entries;
  for (const char* name : {"OLD1.BAK", "LONGNA~1.BAK", "CHANGED.BAK"}) {
    DtaRecord r;
    r.FileName = PaddedFileName(name);
    r.SetDirName("\\SUB");
    r.SetVolumeLabel("DISK1");
    r.FileSize = 4;
    r.FileStamp = diskette::FileStampOf(kFileTime);
    entries.push_back(r);
  }
  Plan(entries);
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed(DeleteLine("OLD1.BAK", "OK")));
  EXPECT_TRUE(Printed(DeleteLine("LONGNA~1.BAK", "OK")));
  EXPECT_TRUE(Printed(DeleteLine("CHANGED.BAK", "ERROR", "changed since catalogued: time")));
  EXPECT_TRUE(OnMedium("d1/OLD1.BAK"));
  EXPECT_FALSE(OnMedium("d1/SUB/OLD1.BAK"));
  EXPECT_FALSE(OnMedium("d1/SUB/long name file.bak"));
  EXPECT_TRUE(OnMedium("d1/SUB/CHANGED.BAK"));
}

// A work file an older run left has no chosen entries beside it: only a
// root file that is still the catalog's one root entry of that name goes.
TEST_F(PassTest, AnOlderRunsWorkFileRemovesOnlyCataloguedRootFiles) {
  Diskette("d1", "DISK1", {"A.TXT", "B.TXT"});
  mkdir((root / "d1/SUB").c_str(), 0700);
  File("d1/SUB/C.TXT", "data");
  std::string dta;
  auto add = [&](const char* dir, const char* name, int32_t size) {
    DtaRecord r;
    r.SetDirName(dir);
    r.FileName = PaddedFileName(name);
    r.SetVolumeLabel("DISK1");
    r.FileSize = size;
    r.FileStamp = diskette::FileStampOf(kFileTime);
    DtaImage image = EncodeDta(r);
    dta.append(reinterpret_cast<const char*>(image.data()), image.size());
  };
  add("\\", "A.TXT", 4);
  add("\\", "B.TXT", 5);  // changed since it was catalogued
  add("\\SUB", "C.TXT", 4);
  WriteFile(root / "ARCHIVE.DTA", dta);
  settings.database.base_location = std::string(root / "ARCHIVE.DTA");
  Insert("d1");
  LegacyWork({{"A.TXT", "DISK1"}, {"B.TXT", "DISK1"}, {"C.TXT", "DISK1"}});
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed(DeleteLine("A.TXT", "OK")));
  EXPECT_TRUE(Printed(DeleteLine("B.TXT", "ERROR", "changed since catalogued: size")));
  EXPECT_TRUE(Printed(DeleteLine("C.TXT", "ERROR", "not found")));
  EXPECT_FALSE(Exists(root / "d1/A.TXT"));
  EXPECT_TRUE(Exists(root / "d1/B.TXT"));
  EXPECT_TRUE(Exists(root / "d1/SUB/C.TXT"));
}

// SHELVER failing for a diskette ends the run as Esc at the next mount
// prompt would, with exit code 1: the diskette is not recorded as
// completed, so that a restart begins with it.
TEST_F(PassTest, AFailedRecatalogueKeepsTheDisketteForTheRestart) {
  WriteFile(root / "shelver",
            "#!/bin/sh\necho \"$*\" >> \"" + root / "shelver.log" + "\"\nexit 3\n");
  Diskette("d1", "DISK1", {"A.TXT"});
  Diskette("d2", "DISK2", {"B.TXT"});
  Insert("d1");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "DISK2"}});
  WriteFile(root / (std::string("temp/") + kVolumeFileName), "DISK0      \n");
  keys.TypeText("\n\n");
  const ProgramEnd end = rig.ExpectStop([&] { Pass(); });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.message, "");
  EXPECT_NE(end.host_reason.find("DISK1"), std::string::npos) << end.host_reason;
  EXPECT_TRUE(Printed(" ERR : Catalog of DISK1 not renewed: SHELVER exit status 3"));
  EXPECT_FALSE(Exists(root / "d1/A.TXT"));
  EXPECT_TRUE(Exists(root / "d2/B.TXT"));
  EXPECT_FALSE(Printed(MountLine("DISK2", "NONE")));
  EXPECT_EQ(Volume(), "DISK0      \n");
  EXPECT_FALSE(run.discard_work_files);

  // The last diskette too.
  run.restart_marker = "DISK1      ";
  Insert("d2");
  Lines().clear();
  keys.TypeText("\n");
  EXPECT_EQ(rig.ExpectStop([&] { Pass(); }).exit_code, 1);
  EXPECT_TRUE(Printed(" ERR : Catalog of DISK2 not renewed: SHELVER exit status 3"));
  EXPECT_FALSE(run.discard_work_files);
}

// Journal records as a pass writes them: a file of 4 bytes at kFileTime
// resolved, or an entry done.
JournalRecord Resolved(uint64_t index, const WorkImage& work, const std::string& path) {
  JournalRecord r;
  r.index = index;
  r.work = work;
  r.path = path;
  r.size = 4;
  r.mtime = kFileTime;
  return r;
}
JournalRecord Done(uint64_t index, const WorkImage& work, bool deleted, const std::string& why) {
  JournalRecord r;
  r.index = index;
  r.work = work;
  r.done = true;
  r.deleted = deleted;
  r.why = why;
  return r;
}

// The full name the selection kept decides: the entry catalogued as
// LONGFI~1.BAK whose index row says "longfile two.bak" is that file, and
// not the one that bears LONGFI~1.BAK today.
TEST_F(PassTest, TheFullNameDecides) {
  Diskette("d1", "DISK1", {"longfile one.bak", "longfile two.bak", "longfile six.bak"});
  Insert("d1");
  Work({{"LONGFI~1.BAK", "DISK1"}, {"LONGFI~3.BAK", "DISK1"}});
  WriteFile(root / (std::string("temp/") + kChosenNamesFileName),
            EncodeChosenNames({5, {{1, "longfile two.bak", 4, kFileTime}, {2, "", 0, 0}}}));
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed(DeleteLine("LONGFI~1.BAK", "OK")));
  EXPECT_TRUE(Printed(DeleteLine("LONGFI~3.BAK", "ERROR", "ambiguous name")));
  EXPECT_TRUE(Exists(root / "d1/longfile one.bak"));
  EXPECT_FALSE(Exists(root / "d1/longfile two.bak"));
  EXPECT_TRUE(Exists(root / "d1/longfile six.bak"));
  EXPECT_EQ(run.not_deleted, 1u);
}

// A pass cut off after its resolutions: the restart checks only the file
// recorded for each entry. "longfile one.bak" was recorded for LONGFI~1.BAK
// and is gone (its deletion was not recorded as done): "not found", and
// "longfile two.bak", which bears LONGFI~1.BAK now, is not taken for it.
// A done entry is not tried again, and the diskette is still catalogued.
TEST_F(PassTest, ARestartChecksOnlyTheRecordedName) {
  Diskette("d1", "DISK1", {"longfile two.bak", "C.TXT"});
  Insert("d1");
  Work({{"LONGFI~1.BAK", "DISK1"}, {"B.TXT", "DISK1"}, {"C.TXT", "DISK1"}});
  std::vector<WorkImage> work;
  for (const char* name : {"LONGFI~1.BAK", "B.TXT", "C.TXT"})
    work.push_back(EncodeWork({Text(name), Text("DISK1")}));
  {
    std::string reason;
    std::optional<PassJournal> j = PassJournal::Open(settings.control.temp_dir, 0, work, &reason);
    ASSERT_TRUE(j) << reason;
    ASSERT_TRUE(j->Write({Resolved(0, work[0], "longfile one.bak"), Resolved(1, work[1], "B.TXT"),
                          Resolved(2, work[2], "C.TXT"), Done(1, work[1], true, "")},
                         &reason))
        << reason;
  }
  run.restart_marker = FirstVolumeMarker();
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed(DeleteLine("LONGFI~1.BAK", "ERROR", "not found")));
  EXPECT_TRUE(Printed(DeleteLine("B.TXT", "OK", kDeletedBefore)));
  EXPECT_TRUE(Printed(DeleteLine("C.TXT", "OK")));
  EXPECT_TRUE(Exists(root / "d1/longfile two.bak"));
  EXPECT_FALSE(Exists(root / "d1/C.TXT"));
  EXPECT_EQ(Shelver().size(), 1u);
  EXPECT_EQ(run.not_deleted, 1u);
}

// An earlier run's failures on diskettes it completed still count for the
// exit status of the run that finishes the plan.
TEST_F(PassTest, TheFailuresOfEarlierRunsCount) {
  Diskette("d2", "DISK2", {"B.TXT"});
  Insert("d2");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "DISK2"}});
  const std::vector<WorkImage> work = {EncodeWork({Text("A.TXT"), Text("DISK1")}),
                                       EncodeWork({Text("B.TXT"), Text("DISK2")})};
  {
    std::string reason;
    std::optional<PassJournal> j = PassJournal::Open(settings.control.temp_dir, 0, work, &reason);
    ASSERT_TRUE(j) << reason;
    ASSERT_TRUE(j->Write({Done(0, work[0], false, "not found")}, &reason));
  }
  run.restart_marker = "DISK1      ";
  keys.TypeText("\n");
  Pass();
  EXPECT_TRUE(Printed(DeleteLine("B.TXT", "OK")));
  EXPECT_FALSE(Printed(DeleteLine("A.TXT", "ERROR", "not found")));
  EXPECT_EQ(run.not_deleted, 1u);
}

// Nothing is deleted on a diskette before the file resolved for each of
// its entries is on disk: a journal that cannot be written stops the pass
// first.
TEST_F(PassTest, NothingIsDeletedBeforeTheResolutionsAreOnDisk) {
  if (!hostfs::kFaultSeamBuilt) GTEST_SKIP() << "no fault seam";
  Diskette("d1", "DISK1", {"A.TXT", "B.TXT"});
  Insert("d1");
  Work({{"A.TXT", "DISK1"}, {"B.TXT", "DISK1"}});
  keys.TypeText("\n");
  {
    hostfs::ScopedFaults faults({{hostfs::FaultOp::kSync, kNewJournalFileName, 2, false}});
    const ProgramEnd end = rig.ExpectStop([&] { Pass(); });
    EXPECT_EQ(end.message, kWorkFileError);
    EXPECT_NE(end.host_reason.find(kJournalFileName), std::string::npos) << end.host_reason;
  }
  EXPECT_TRUE(Exists(root / "d1/A.TXT"));
  EXPECT_TRUE(Exists(root / "d1/B.TXT"));
  EXPECT_FALSE(Printed(DeleteLine("A.TXT", "OK")));
}

TEST_F(PassTest, WorkFileMissing) {
  EXPECT_EQ(rig.ExpectStop([&] { Pass(); }).message, kWorkFileError);
}

TEST(NextLabel, LooksAheadFromTheRecord) {
  TempDir dir;
  std::string bytes;
  for (const char* label : {"A", "A", "B", "C"}) {
    WorkImage image = EncodeWork({Text("F"), Text(label)});
    bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
  }
  WriteFile(dir / "w", bytes);
  const std::string path(dir / "w");
  EXPECT_EQ(NextLabel(path, 0, "A          "), "B          ");
  EXPECT_EQ(NextLabel(path, 2, "B          "), "C          ");
  EXPECT_EQ(NextLabel(path, 3, "C          "), kNoNextLabel);
  EXPECT_EQ(NextLabel(dir / "missing", 0, "A          "), kNoNextLabel);
}

}  // namespace
}  // namespace kxp::kxe
