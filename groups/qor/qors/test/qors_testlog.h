// qors_testlog.h                                                     -*-C++-*-
#ifndef INCLUDED_QORS_TESTLOG
#define INCLUDED_QORS_TESTLOG

// A log recorder for tests: while alive it is the installed log handler (and
// optionally sets the threshold) and keeps every delivered message.

#include <mutex>
#include <string>
#include <vector>

namespace VantrelLP {
namespace qors {
namespace test {

// One delivered log message.
struct LogRecord {
    int         severity;
    std::string file;
    int         line;
    std::string message;
};

// Installs itself as the log handler; restores the previous handler and
// threshold on destruction. Only one may be alive at a time.
class LogRecorder {
  public:
    explicit LogRecorder(int threshold = 2);
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    // Returns a copy of the messages delivered so far.
    std::vector<LogRecord> records() const;

  private:
    static void handle(int severity, const char *file, int line, const char *message);

    void (*d_previousHandler)(int, const char *, int, const char *);
    int d_previousThreshold;
};

}  // close namespace test
}  // close namespace qors
}  // close namespace VantrelLP

#endif
