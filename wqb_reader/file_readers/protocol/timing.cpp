/*
 * Moves the Timing section between a protocol and its record. Reading picks a getter by the type
 * of each option and collects the complaints of the section; writing hands the options over in a
 * fixed order. The field table ties option names to members, and the labels are derived from the
 * names alone. An absent section yields a record of defaults.
 */
#include "wqb_reader/file_readers/protocol/protocol_parser.h"
#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/section_reading.h"

namespace wqb::protocol {
namespace {
constexpr const char* kSection = "Timing";
}

const std::vector<FieldDescriptor<ProtocolTiming>>& ProtocolTiming::fields() {
  using R = ProtocolTiming;
  // Built on the first call and shared by later ones, so the returned reference stays valid. The
  // same names stand in from_protocol and add_to_protocol, so adding or renaming an option touches
  // all three lists.
  static const std::vector<FieldDescriptor<R>> table{
      field("LM_StackSize", &R::LM_StackSize),
      field("LM_OnTime", &R::LM_OnTime),
      field("LM_PeriodTime", &R::LM_PeriodTime),
      field("LM_FG_ChA_Time", &R::LM_FG_ChA_Time),
      field("LM_FG_ChB_Time", &R::LM_FG_ChB_Time),
      field("LM_SW_ChA_Time", &R::LM_SW_ChA_Time),
      field("LM_SW_ChB_Time", &R::LM_SW_ChB_Time),
      field("LM_Damper_TimeOn", &R::LM_Damper_TimeOn),
      field("LM_Damper_TimeOff", &R::LM_Damper_TimeOff),
      field("HM_StackSize", &R::HM_StackSize),
      field("HM_OnTime", &R::HM_OnTime),
      field("HM_PeriodTime", &R::HM_PeriodTime),
      field("HM_FG_ChA_Time", &R::HM_FG_ChA_Time),
      field("HM_FG_ChB_Time", &R::HM_FG_ChB_Time),
      field("HM_SW_ChA_Time", &R::HM_SW_ChA_Time),
      field("HM_SW_ChB_Time", &R::HM_SW_ChB_Time),
      field("HM_Damper_TimeOn", &R::HM_Damper_TimeOn),
      field("HM_Damper_TimeOff", &R::HM_Damper_TimeOff),
  };
  return table;
}

ProtocolTiming ProtocolTiming::from_protocol(ProtocolParser& protocol) {
  ProtocolTiming record;
  // One warning covers the whole absent section. Without this early return, the 18 reads below
  // would run against a section that is not there.
  if (!protocol.has_section(kSection)) {
    warn_missing_section(kSection);
    return record;
  }
  // Opened before the first read and finished after the last, so that complaints come out
  // together, as in "Bad values in Timing: LM_OnTime".
  SectionSummary summary(kSection);
  const Getter integer = getters::getint(protocol);
  const Getter decimal = getters::getfloat(protocol);
  const Getter int_array = getters::int_array(protocol);
  // The rows point at the getters above, which must therefore stay alive until the loop is done. A
  // row with the wrong getter would still compile, so its type has to be checked against the
  // member.
  const std::pair<const char*, const Getter*> reads[] = {
      {"LM_StackSize", &integer},      {"LM_OnTime", &integer},        {"LM_PeriodTime", &integer},
      {"LM_FG_ChA_Time", &int_array},  {"LM_SW_ChA_Time", &integer},   {"LM_Damper_TimeOn", &decimal},
      {"LM_Damper_TimeOff", &decimal}, {"HM_StackSize", &integer},     {"HM_OnTime", &integer},
      {"HM_PeriodTime", &integer},     {"HM_FG_ChA_Time", &int_array}, {"HM_SW_ChA_Time", &integer},
      {"LM_FG_ChB_Time", &int_array},  {"LM_SW_ChB_Time", &integer},   {"HM_FG_ChB_Time", &int_array},
      {"HM_SW_ChB_Time", &integer},    {"HM_Damper_TimeOn", &decimal}, {"HM_Damper_TimeOff", &decimal},
  };
  for (const auto& [name, getter] : reads) try_set_attribute(record, name, kSection, *getter);
  summary.finish();
  return record;
}

void ProtocolTiming::add_to_protocol(ProtocolWriter& protocol) const {
  // This order differs from that of fields(): here LM_SW_ChA_Time comes before LM_FG_ChB_Time,
  // which keeps the options of a channel together.
  write_options(protocol, kSection, *this,
                {"LM_StackSize", "LM_OnTime", "LM_PeriodTime", "LM_FG_ChA_Time", "LM_SW_ChA_Time", "LM_FG_ChB_Time",
                 "LM_SW_ChB_Time", "LM_Damper_TimeOn", "LM_Damper_TimeOff", "HM_StackSize", "HM_OnTime",
                 "HM_PeriodTime", "HM_FG_ChA_Time", "HM_SW_ChA_Time", "HM_FG_ChB_Time", "HM_SW_ChB_Time",
                 "HM_Damper_TimeOn", "HM_Damper_TimeOff"});
}

void ProtocolTiming::override_channel(std::string_view channel_to_override) {
  override_channel_fields(*this, channel_to_override);
}

Label ProtocolTiming::field_to_label(std::string_view field_name) {
  // Matching the ending lets one test serve both LM_StackSize and HM_StackSize.
  if (field_name.ends_with("StackSize")) return "Number of stacks";
  // Damper names are not caught here: LM_Damper_TimeOn ends in "TimeOn", not in "OnTime".
  if (field_name.ends_with("OnTime")) return "On time";
  if (field_name.ends_with("PeriodTime")) return "Period time";
  if (field_name.ends_with("Damper_TimeOn")) return "Damper time on";
  if (field_name.ends_with("Damper_TimeOff")) return "Damper time off";
  // Gate and switch names are searched inside, because the channel and "_Time" follow the telling
  // part, as in HM_FG_ChB_Time.
  if (field_name.find("FG") != std::string_view::npos) return "Front gate time";
  if (field_name.find("SW") != std::string_view::npos) return "Switch time";
  return std::nullopt;
}

}  // namespace wqb::protocol
