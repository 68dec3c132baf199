/*
 * Holds the checks and conversions applied to numbers typed in the menus. Constant tables of
 * captureless lambdas are wrapped as pointer-and-count lists, and one loop walks whichever list
 * the caller passes. The remaining functions are independent range tests, mappings and a clock
 * formatter. Nothing here keeps mutable state, so calls can come in any order.
 */
#include "menu/trs_gui_rules.h"

#include <cstdio>
#include <cstdlib>

#include "display/trs_options.h"
#include "storage/trs_cassette.h"

namespace {

// The error precedes the warning so that 300 yields just the refusal, while 210 passes the first
// rule and draws the warning alone.
constexpr gui_rule cylinder[] = {
    {[](long v, long) { return v < 3 || v > 256; }, true,
     "Cylinder Count must be between 3 and 256"},
    {[](long v, long) { return v > 203; }, false,
     "Cylinder Count > 203 is incompatible with ARVOHARD/DCT"},
};

// The hard-disk image takes only whole tracks of 32-sector groups, so a
// count that is not a multiple of 32 is refused here rather than by the
// image later.
constexpr gui_rule sector[] = {
    {[](long v, long) { return v < 4 || v > 256; }, true, "Sector Count must be between 4 and 256"},
    {[](long v, long) { return v % 32 != 0; }, true,
     "Sector not a mult of 32 is incompatible with WD1000/1010"},
};

constexpr gui_rule granularity[] = {
    {[](long v, long) { return v < 1 || v > 8; }, true, "Granularity must be between 1 and 8"},
};

// Here other is the cylinder count, and the upper bound is exclusive: with 40 cylinders, 1 to 39
// pass.
constexpr gui_rule dir_sector[] = {
    {[](long v, long cylinders) { return v <= 0 || v >= cylinders; }, true,
     "Directory Sector must be between 1 and Cylinder Count - 1"},
};

// The g <= 0 test must stay ahead of the modulo, since it short-circuits a division by zero. With
// 256 and 4 the last rule sees 64 and refuses.
constexpr gui_rule hard_create[] = {
    {[](long s, long g) { return s < g; }, true, "Sector Count must be >= Granularity"},
    {[](long s, long g) { return g <= 0 || s % g != 0; }, true,
     "Sector Count must be multiple of Granularity"},
    {[](long s, long g) { return g > 0 && s / g > 32; }, true,
     "Sector Count / Granularity must be <= 32"},
};

template <int N>
constexpr gui_rule_list list_of(const gui_rule (&rules)[N]) {
  return {rules, N};
}

}  // namespace

const gui_rule_list gui_cylinder_rules = list_of(cylinder);
const gui_rule_list gui_sector_rules = list_of(sector);
const gui_rule_list gui_granularity_rules = list_of(granularity);
const gui_rule_list gui_dir_sector_rules = list_of(dir_sector);
const gui_rule_list gui_hard_create_rules = list_of(hard_create);

int trs_gui_apply_rules(const gui_rule_list& list, long value, long other, const char** messages,
                        bool* refused) {
  int n = 0;
  *refused = false;
  for (int i = 0; i < list.count; i++) {
    const gui_rule& r = list.rules[i];
    if (!r.bad(value, other)) continue;
    messages[n++] = r.message;
    // Later rules may rely on earlier errors having stopped the walk.
    if (r.error) {
      *refused = true;
      break;
    }
  }
  return n;
}

bool trs_gui_cassette_position_ok(long value, long length) {
  return value >= 0 && value <= length;
}

// The range the option takes: below it a tape has too coarse a time base
// (and 0 none at all).
bool trs_gui_sample_rate_ok(long value) {
  return value >= CASSETTE_MIN_SAMPLE_RATE && value <= CASSETTE_MAX_SAMPLE_RATE;
}

bool trs_gui_clock_ok(double mhz) {
  return mhz >= TRS_CLOCK_MIN_MHZ && mhz <= TRS_CLOCK_MAX_MHZ;
}

int trs_gui_border_width(long value) {
  return (value >= 0 && value <= 50) ? static_cast<int>(value) : 2;
}

// Wraps instead of clamping; the added 256 corrects C++'s negative remainders, so -1 gives 255 and
// 256 gives 0.
int trs_gui_brightness(long value) {
  return static_cast<int>(((value % 256) + 256) % 256);
}

int trs_gui_keystretch(long value) {
  return value < 0 ? 4000 : static_cast<int>(value);
}

int trs_gui_turbo_rate(long value) {
  return value <= 0 ? 1 : static_cast<int>(value);
}

// The comparison is made in float, as the parsed double would rarely equal the widened value.
// 1.774f fails as "1.77" and stops at "1.774"; without a match the 12-decimal text remains.
void trs_gui_clock_text(float mhz, char* text, int size) {
  for (int decimals = 2; decimals <= 12; decimals++) {
    std::snprintf(text, static_cast<std::size_t>(size), "%.*f", decimals, static_cast<double>(mhz));
    if (static_cast<float>(std::atof(text)) == mhz) return;
  }
}
