// The image library: a directory of FAT diskette images that acts as an
// autochanger, and the one policy every program applies to it (KXE's mount
// prompt, kxp-shelver, kxrestore): which of its files are images, which
// image is the medium a label names, twins, damaged images; and the label
// a medium reports, read as every program matches it.
//
// Which files are images: a regular file (links followed) whose name does
// not begin with '.' (the temp file of a removal that was cut short is
// one) and which begins with a FAT boot sector. A file named as a diskette
// image is (kImageSuffixes) that does not is a damaged image: kept in the
// library's list with why, never taken for a medium, and named by whoever
// looks for one. Other files are no images and are passed over in silence.
//
// An image is the medium of its label's identity (ReportedIdentity). Two
// or more images of one identity are twins: both named, neither used (KXE
// could never tell which to load, and one catalog label cannot hold two
// media). An image that begins with a FAT boot sector but does not read
// whole is found out by reading it (its medium lists an error).
#ifndef KXP_MEDIA_IMAGE_LIBRARY_H_
#define KXP_MEDIA_IMAGE_LIBRARY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::diskette {

// The endings (any case) that name a file as a diskette image.
inline constexpr std::string_view kImageSuffixes[] = {".img", ".ima", ".vfd", ".flp", ".dsk"};

// The identity a medium reporting `reported` (its label as the system
// gives it) is matched by: medium_label::LabelIdentity of CataloguedLabel
// ("MYDISK01.234" and "mydisk01234" are MYDISK01234). nullopt for no label,
// and for one of blanks or bytes 0 only: it names no medium (matched to an
// entry catalogued without a label, it would clear whatever unlabelled
// diskette is in the drive).
std::optional<std::string> ReportedIdentity(const std::optional<std::string>& reported);

// The whole label `reported` stands for, as whole labels compare
// (FullLabelIdentity of FullLabel); empty for none.
std::string ReportedWhole(const std::optional<std::string>& reported);

// Whether a medium that reports `reported` is the medium of identity
// `identity` (LabelIdentity form) and, when `whole` is not empty (the
// catalog keeps a whole label longer than 11 characters), of that whole
// label: cut alike, "BACKUP 2023 FEB" is not "BACKUP 2023 JAN".
bool IsWantedMedium(const std::optional<std::string>& reported, std::string_view identity,
                    std::string_view whole);

// One file of a library that is, or is named as, an image.
struct LibraryImage {
  std::string path;                  // host path: the library + "/" + name
  std::string name;                  // its name in the library
  std::optional<std::string> label;  // as libblkid reads it; nullopt: none
  // Why it is a damaged image ("not a FAT image: bad boot sector (...)");
  // empty when it begins with a FAT boot sector.
  std::string damage;
};

class ImageLibrary {
 public:
  // `images` in name order, damaged ones among them.
  ImageLibrary(std::string dir, std::vector<LibraryImage> images);

  const std::string& dir() const { return dir_; }
  const std::vector<LibraryImage>& images() const { return images_; }

  // What the library holds for the medium of identity `identity`.
  struct Held {
    const LibraryImage* image = nullptr;  // the one sound image of it
    // Two or more images of it: all of them, none taken.
    std::vector<const LibraryImage*> twins;
    // With no image of it: the damaged images, whose labels are not known
    // (any of them may be the one wanted).
    std::vector<const LibraryImage*> damaged;
  };
  Held Holding(std::string_view identity) const;

  // The media a cataloguer takes from the library: each sound image of an
  // identity of its own; every other image is named in `errors` ("<path>
  // has no volume label; not catalogued", the twins with their labels,
  // "<path>: not a FAT image: ...; not catalogued").
  struct Media {
    std::vector<const LibraryImage*> images;
    std::vector<std::string> errors;
  };
  Media Catalogued() const;

 private:
  std::string dir_;
  std::vector<LibraryImage> images_;
};

// Whether the host directory `dir` is an image library: it holds no
// ".volume-label", is not the root of a mounted file system (a mounted
// diskette is a diskette, whatever files it holds), and at least one of its
// files is a FAT image. Such a directory has no label of its own, so no
// directory that is a diskette today becomes a library.
bool IsImageLibrary(const std::string& dir);

// The library `dir` as it is now (IsImageLibrary is not asked): its images
// and damaged images, in name order.
ImageLibrary ReadImageLibrary(const std::string& dir);

// The names of `images` in their library, ", "-separated.
std::string ImageNames(const std::vector<const LibraryImage*>& images);

}  // namespace kxp::diskette

#endif  // KXP_MEDIA_IMAGE_LIBRARY_H_
