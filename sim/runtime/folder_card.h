// A card made from a host folder for one run (--sd-dir DIR): a FAT32 image that mkfs.fat
// formats and mcopy fills with the folder's files and folders, under their long names and the
// short names mtools gives them. The folder is only read. The image lives in a temporary file
// removed as soon as it is made: the run reaches it through the descriptor kept open, so
// nothing of it stays behind however the process ends.
#pragma once

#include <string>

namespace sim::runtime {

class FolderCard {
  public:
    // Makes the card from folder; error() says why it could not.
    explicit FolderCard(const std::string& folder);
    ~FolderCard();
    FolderCard(const FolderCard&) = delete;
    FolderCard& operator=(const FolderCard&) = delete;

    // Empty once the card is made; otherwise the reason, in a line.
    const std::string& error() const { return error_; }
    // The image's path for the SD slot while the card lives.
    const std::string& path() const { return path_; }

    // The image's size for a folder of bytes bytes of files: 64 MiB, or more for a larger
    // folder, room for FAT32's tables and the directories included.
    static unsigned long long image_bytes(unsigned long long bytes);

  private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

} // namespace sim::runtime
