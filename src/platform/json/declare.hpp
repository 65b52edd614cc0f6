// What a record header needs and no more: the field-table vocabulary
// (fields.hpp), the codec's types declared but not defined, and
// VELTRA_JSON_DECLARE, which declares a record's encoder, decoder and
// presence check so that they are compiled once, in the source file that
// says VELTRA_JSON_DEFINE. Code that only reads or fills records includes
// this through their headers and compiles none of the codec's templates;
// code that encodes or decodes includes codec.hpp.
#pragma once

#include "platform/json/fields.hpp"

namespace veltra::json {

class Writer;
class Value;
class DecodeContext;
class DirectReader;

}  // namespace veltra::json

// In the record's header, in its namespace, after JsonFields:
//   VELTRA_JSON_DECLARE(Session)
// and in one .cpp, in the same namespace (with codec.hpp included):
//   VELTRA_JSON_DEFINE(Session)
#define VELTRA_JSON_DECLARE(Type)                                                           \
  void JsonEncode(::veltra::json::Writer& w, const Type& v);                                \
  bool JsonDecode(::veltra::json::Value v, Type& out, ::veltra::json::DecodeContext& ctx);  \
  bool JsonCheck(::veltra::json::Value v, const Type*, ::veltra::json::DecodeContext& ctx); \
  bool JsonDecodeDirect(::veltra::json::DirectReader& r, Type& out);
