// Writing and reading back a configuration-sized JSON object (60 members) through JsonSerializer,
// beside POCO's own stringify and Parser on the same object, in buffers and in files. The file
// writes of JsonSerializer go to a new temporary file that is synchronised and renamed over the
// old one; the fair floor is POCO writing the same way (BM_PocoAtomicFile), and BM_PocoFile only
// writes through the stream. The read alone: json_reader::parse against POCO's Parser (the floor)
// on the same text, in turns within one run; the counter "vs_floor" is the ratio of the two.
#include "bench/BenchSupport.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "posix/JsonReader.h"

#include <Poco/FileStream.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;

// 60 members shaped like a settings file: paths, flags, numbers, language codes, a few lists and
// one nested group.
Object::Ptr configuration()
{
    Object::Ptr object = new Object(false);
    for (int i = 0; i < 20; ++i) {
        object->set("path" + std::to_string(i), "/Users/Shared/Kelvohaus/Ulmora/Library/Item " + std::to_string(i));
        object->set("flag" + std::to_string(i), i % 3 == 0);
        object->set("count" + std::to_string(i), 1000 * i + 7);
    }
    object->set("language", std::string("fran\xC3\xA7" "ais"));
    Array::Ptr channels = new Array;
    channels->add("FileSystem");
    channels->add("Timer");
    object->set("channels", channels);
    Object::Ptr window = new Object(false);
    window->set("x", 10);
    window->set("y", 20);
    window->set("maximized", false);
    object->set("window", window);
    object->remove("count19");
    object->remove("flag19");
    object->remove("path19");
    return object;
}

// Removed after the run.
const ulmora::bench::ScratchFolder scratch("ulmora-bench-json");

const std::string& folder()
{
    return scratch.path();
}

Poco::Dynamic::Var pocoParse(const std::string& text)
{
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
    return parser.parse(text);
}

void BM_JsonSerializerBuffer(benchmark::State& state)
{
    const Object::Ptr object = configuration();
    std::string text;
    for (auto _ : state) {
        JsonSerializer::writeToBuffer(object, text);
        Object::Ptr back;
        JsonSerializer::readFromBuffer(back, text);
        benchmark::DoNotOptimize(back);
    }
    state.counters["members"] = static_cast<double>(object->size());
}

void BM_PocoBuffer(benchmark::State& state)
{
    const Object::Ptr object = configuration();
    for (auto _ : state) {
        std::ostringstream out;
        object->stringify(out, 5, 5);
        Object::Ptr back = pocoParse(out.str()).extract<Object::Ptr>();
        benchmark::DoNotOptimize(back);
    }
}

void BM_JsonSerializerFile(benchmark::State& state)
{
    const Object::Ptr object = configuration();
    const std::string path = folder() + "/serializer.json";
    for (auto _ : state) {
        JsonSerializer::writeToFile(object, path);
        Object::Ptr back;
        JsonSerializer::readFromFile(back, path);
        benchmark::DoNotOptimize(back);
    }
}

void BM_PocoFile(benchmark::State& state)
{
    const Object::Ptr object = configuration();
    const std::string path = folder() + "/poco.json";
    for (auto _ : state) {
        {
            Poco::FileOutputStream out(path, std::ios::out | std::ios::trunc);
            object->stringify(out, 5, 5);
        }
        Poco::FileInputStream in(path);
        Object::Ptr back = Poco::JSON::Parser(new Poco::JSON::ParseHandler(false)).parse(in).extract<Object::Ptr>();
        benchmark::DoNotOptimize(back);
    }
}

// POCO's text written as the serializer writes files: a new temporary file under an unpredictable
// name, synchronised, renamed over the old file, and the folder synchronised; then read back.
void BM_PocoAtomicFile(benchmark::State& state)
{
    const Object::Ptr object = configuration();
    const std::string path = folder() + "/poco-atomic.json";
    const int directory = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        std::ostringstream out;
        object->stringify(out, 5, 5);
        const std::string text = out.str();
        std::string temporary = path + ".XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0 ||
            ::fsync(directory) != 0) {
            state.SkipWithError("atomic write failed");
            break;
        }
        Poco::FileInputStream in(path);
        Object::Ptr back = Poco::JSON::Parser(new Poco::JSON::ParseHandler(false)).parse(in).extract<Object::Ptr>();
        benchmark::DoNotOptimize(back);
    }
    ::close(directory);
}

// The configuration in the file layout, and a larger document: 500 records of texts with escapes
// and non-ASCII characters, integers of every size, fractions, flags and nulls.
std::string readText(int kind)
{
    std::string text;
    if (kind == 0) {
        JsonSerializer::writeToBuffer(configuration(), text);
        return text;
    }
    Array::Ptr records = new Array;
    for (int i = 0; i < 500; ++i) {
        Object::Ptr record = new Object(false);
        record->set("id", static_cast<Poco::Int64>(i) * -1000003 - 9007199254740993LL);
        record->set("stamp", static_cast<Poco::UInt64>(i) + 9223372036854775808ULL);
        record->set("size", i * 37);
        record->set("ratio", i / 7.0);
        record->set("name", "Caf\xC3\xA9 \"" + std::to_string(i) + "\"\t/ \xE2\x82\xAC");
        record->set("enabled", i % 2 == 0);
        record->set("parent", Poco::Dynamic::Var());
        records->add(record);
    }
    std::ostringstream out;
    records->stringify(out, 0, -1);
    return out.str();
}

void BM_ReadVsPocoParser(benchmark::State& state)
{
    const std::string text = readText(static_cast<int>(state.range(0)));
    using ulmora::bench::Clock;
    double readerSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Poco::Dynamic::Var ours = ulmora::service_library::json_reader::parse(text);
        benchmark::DoNotOptimize(ours);
        ours.clear();
        const auto t1 = Clock::now();
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
        parser.setAllowNullByte(true);
        Poco::Dynamic::Var theirs = parser.parse(text);
        benchmark::DoNotOptimize(theirs);
        theirs.clear();
        const auto t2 = Clock::now();
        readerSeconds += ulmora::bench::Seconds(t1 - t0);
        floorSeconds += ulmora::bench::Seconds(t2 - t1);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    ulmora::bench::ReportVsFloor(state, "reader", readerSeconds, floorSeconds,
                                 static_cast<double>(state.iterations()), ulmora::bench::PerItem::Microseconds);
}

BENCHMARK(BM_JsonSerializerBuffer);
BENCHMARK(BM_PocoBuffer);
BENCHMARK(BM_JsonSerializerFile);
BENCHMARK(BM_PocoFile);
BENCHMARK(BM_PocoAtomicFile);
BENCHMARK(BM_ReadVsPocoParser)->ArgName("document")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

} // namespace
