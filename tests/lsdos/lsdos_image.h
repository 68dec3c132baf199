// A reader of LS-DOS files straight from JV3 and DMK disk images, written
// for the tests without the emulator's disk code: what LS-DOS wrote through
// the emulated controller is checked against what the image holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace lsdos_test {

using Bytes = std::vector<std::uint8_t>;

enum class ImageFormat { JV3, DMK };

// Sector contents by (cylinder, side, sector number) as the ID fields say.
using SectorMap = std::map<std::tuple<int, int, int>, Bytes>;

// Every sector of the image; false with the reason when the image is
// malformed (a DMK data field with a bad CRC, a JV3 sector past the end).
bool image_sectors(const Bytes& image, ImageFormat format, SectorMap* out, std::string* why);

// The contents of the named file ("DOS/HLP") on a single-sided double-density
// LS-DOS 6 floppy (18 sectors of 256 bytes a track, 3 granules of 6 sectors),
// following its directory entry's extents; false with the reason when the
// file is missing or its extents lead outside the image.
bool lsdos_file(const SectorMap& disk, const std::string& name, Bytes* out, std::string* why);

}  // namespace lsdos_test
