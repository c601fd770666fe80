// The package interface offers its sixteen names.
#include <gtest/gtest.h>

#include <type_traits>

#include "wqb_reader/wqb_reader.hpp"

namespace {

// The type checks run at compile time, so a missing name stops the build instead of failing the
// test. Eleven protocol types, three file types, the error type and one function make up the
// sixteen.
TEST(PackageInterface, OffersTheSixteenNames) {
  static_assert(std::is_class_v<wqb_reader::Protocol>);
  static_assert(std::is_class_v<wqb_reader::ProtocolDesignerSettings>);
  static_assert(std::is_class_v<wqb_reader::ProtocolWriter>);
  static_assert(std::is_class_v<wqb_reader::ProtocolTiming>);
  static_assert(std::is_class_v<wqb_reader::ProtocolAux>);
  static_assert(std::is_class_v<wqb_reader::ProtocolGate>);
  static_assert(std::is_class_v<wqb_reader::ProtocolInstrumentInfo>);
  static_assert(std::is_class_v<wqb_reader::ProtocolProcessedGateTimes>);
  static_assert(std::is_class_v<wqb_reader::ProtocolProcessing>);
  static_assert(std::is_class_v<wqb_reader::ProtocolRxTxSpecs>);
  static_assert(std::is_class_v<wqb_reader::ProtocolTapering>);
  static_assert(std::is_class_v<wqb_reader::Datastack>);
  static_assert(std::is_class_v<wqb_reader::Header>);
  static_assert(std::is_class_v<wqb_reader::WqbFile>);
  // Lets callers catch a failed merge as std::exception.
  static_assert(std::is_base_of_v<std::exception, wqb_reader::MergeError>);
  // A function is no type, so it is checked by a call; neither path names an existing file, and
  // the call must throw.
  EXPECT_THROW(wqb_reader::merge_wqb_files("no rx file", "no tx file"), std::exception);
}

}  // namespace
