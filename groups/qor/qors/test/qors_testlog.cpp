// qors_testlog.cpp                                                   -*-C++-*-
#include <qors_testlog.h>

#include <qors_log.h>

namespace VantrelLP {
namespace qors {
namespace test {

namespace {

std::mutex             gRecordsMutex;
// The handler is a plain function pointer without a context argument, so the records live here and
// not in the recorder.
std::vector<LogRecord> gRecords;  // guarded by gRecordsMutex

}  // close unnamed namespace

LogRecorder::LogRecorder(int threshold)
{
    {
        // The guard ends before the handler is installed. The mutex is not recursive, so a message
        // delivered while it was still held by this thread would block in handle().
        std::lock_guard<std::mutex> guard(gRecordsMutex);
        gRecords.clear();
    }
    d_previousHandler   = setLogMessageHandler(&LogRecorder::handle);
    d_previousThreshold = setLogSeverityThreshold(threshold);
}

LogRecorder::~LogRecorder()
{
    setLogMessageHandler(d_previousHandler);
    setLogSeverityThreshold(d_previousThreshold);
}

std::vector<LogRecord> LogRecorder::records() const
{
    std::lock_guard<std::mutex> guard(gRecordsMutex);
    // The copy is complete before the guard releases the mutex.
    return gRecords;
}

void LogRecorder::handle(int severity, const char *file, int line, const char *message)
{
    std::lock_guard<std::mutex> guard(gRecordsMutex);
    gRecords.push_back(LogRecord{severity, file, line, message});
}

}  // close namespace test
}  // close namespace qors
}  // close namespace VantrelLP
