#pragma once
// Stand-ins for reading a file whole ([NSData dataWithContentsOfFile:]) and for NSJSONSerialization,
// over the fundamentals' JSON reader and POCO's JSON writer. Integers keep their exact 64-bit values
// both ways.

#include "platform/macos/FileManager.h"

#include <Poco/Dynamic/Var.h>

#include <cstddef>
#include <string>

namespace macos {

// NSJSONReadingOptions the system uses.
constexpr int NSJSONReadingAllowFragments = 4;
// Cocoa error codes of a text that is not JSON and of an object that cannot be written as JSON.
constexpr int NSPropertyListReadCorruptError = 3840;
constexpr int NSPropertyListWriteInvalidError = 3852;

// The most NSDataWithContentsOfFile reads unless its caller says otherwise.
constexpr std::size_t NSDataDefaultMaximumLength = 1u << 20;  // 1 MiB

// The whole content of the file (links followed); false when it cannot be opened or read, with the
// error's code ENOENT for a missing file, EACCES for one that refuses access and EIO otherwise. Only
// a regular file is read, opened without blocking (a pipe, socket or device fails at once), and one
// larger than limit fails before anything is read.
bool NSDataWithContentsOfFile(const std::string& path, std::string& data, NSError& error,
                              std::size_t limit = NSDataDefaultMaximumLength);

// JSONObjectWithData:options:error: an object (as Poco::JSON::Object::Ptr, members in byte order of
// their names) or an array (Poco::JSON::Array::Ptr); with NSJSONReadingAllowFragments also a bare
// string, number, boolean or null. Empty text, text that is not JSON and text that is not valid
// UTF-8 fail.
bool NSJSONSerializationJSONObjectWithData(const std::string& data, int options, Poco::Dynamic::Var& object,
                                           NSError& error);

// dataWithJSONObject:options:error: with no options: compact text without spaces or line breaks,
// non-ASCII characters as UTF-8. The top level must be an object or an array. A key or string that is
// not valid UTF-8 cannot be an NSString: the call fails and gives no text.
bool NSJSONSerializationDataWithJSONObject(const Poco::Dynamic::Var& object, int options, std::string& data,
                                           NSError& error);

} // namespace macos
