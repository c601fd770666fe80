// The reader library's package interface: exactly these sixteen names in
// namespace wqb_reader. Everything else is reached through its own module's
// header under wqb_reader/file_readers/ (protocol, binary, wqb_file).
#pragma once

#include "wqb_reader/file_readers/protocol/protocol_writer.h"
#include "wqb_reader/file_readers/protocol/sections.h"
#include "wqb_reader/file_readers/wqb_file/datastack.h"
#include "wqb_reader/file_readers/wqb_file/errors.h"
#include "wqb_reader/file_readers/wqb_file/header.h"
#include "wqb_reader/file_readers/wqb_file/merge.h"
#include "wqb_reader/file_readers/wqb_file/wqb_file.h"

namespace wqb_reader {

using wqb::protocol::Protocol;
using wqb::protocol::ProtocolAux;
using wqb::protocol::ProtocolDesignerSettings;
using wqb::protocol::ProtocolGate;
using wqb::protocol::ProtocolInstrumentInfo;
using wqb::protocol::ProtocolProcessedGateTimes;
using wqb::protocol::ProtocolProcessing;
using wqb::protocol::ProtocolRxTxSpecs;
using wqb::protocol::ProtocolTapering;
using wqb::protocol::ProtocolTiming;
using wqb::protocol::ProtocolWriter;

using wqb::wqb_file::Datastack;
using wqb::wqb_file::Header;
using wqb::wqb_file::merge_wqb_files;
using wqb::wqb_file::MergeError;
using wqb::wqb_file::WqbFile;

}  // namespace wqb_reader
