// The rules the settings and creation menus apply to typed values: which
// values are refused, which are taken with a warning and which are mapped
// to another value. Each rule list is a table the menus walk in order.
#pragma once

// One check of a typed number. `bad` says whether the rule applies to the
// value (other is a second value the rule needs, such as the cylinder count
// for the directory sector); an error rule refuses the value, a warning
// rule keeps it.
struct gui_rule {
  bool (*bad)(long value, long other);
  bool error;
  const char* message;
};
struct gui_rule_list {
  const gui_rule* rules;
  int count;
};

extern const gui_rule_list gui_cylinder_rules;
extern const gui_rule_list gui_sector_rules;
extern const gui_rule_list gui_granularity_rules;
extern const gui_rule_list gui_dir_sector_rules;
// The hard disk's sectors (value) against its granularity (other), checked
// before the image is created; every rule is an error.
extern const gui_rule_list gui_hard_create_rules;

// What the menus do with a value: the rules that apply, in order, up to and
// including the first error. Returns the number of messages written to
// messages (room for the list's count); *refused is set when one of them is
// an error.
int trs_gui_apply_rules(const gui_rule_list& list, long value, long other, const char** messages,
                        bool* refused);

// Values taken as they are or refused (false: the old value stays).
bool trs_gui_cassette_position_ok(long value, long length);
bool trs_gui_sample_rate_ok(long value);
bool trs_gui_clock_ok(double mhz);
// Values mapped to what is stored.
int trs_gui_border_width(long value);
int trs_gui_brightness(long value);
int trs_gui_keystretch(long value);
int trs_gui_turbo_rate(long value);

// The clock as the editor starts it: the fewest decimals (at least two)
// that read back as the same value.
void trs_gui_clock_text(float mhz, char* text, int size);
