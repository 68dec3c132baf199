// JV1 floppy images: single-sided, single-density tracks of ten 256-byte
// sectors numbered 0-9, stored one after another; the sectors of the
// directory track 17 carry deleted data marks.
#pragma once

// The largest image the format describes.
constexpr int JV1_IMAGE_MAX = 255 * 10 * 256;

struct DiskFormat;
extern const DiskFormat trs_disk_jv1;
