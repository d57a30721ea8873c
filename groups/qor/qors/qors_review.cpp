// qors_review.cpp                                                    -*-C++-*-
#include <qors_review.h>

#include <qors_log.h>
#include <qors_stacktrace.h>

namespace VantrelLP {
namespace qors {

namespace {

// Turns a failed check into a thinned-out log line. A site's atomic counter is bumped first, the
// resulting count travels in a ReviewFailure to whichever handler is installed, and the default
// handler logs it only when that count is a power of two. Counting and logging share nothing but
// that number, so a record built with a count of the caller's choosing is judged the same way.
const int k_COUNT_LIMIT_BEFORE = 0x3FFFFFFF;
const int k_COUNT_REDUCTION    = 0x20000000;
const int k_HINT_SIZE          = 1024;

// Returns 'text', or 'placeholder' when it is empty.
const char *orPlaceholder(const char *text, const char *placeholder)
{
    return *text ? text : placeholder;
}

// Returns true when 'count' is a power of two.
bool isPowerOfTwo(int count)
{
    return count > 0 && (count & (count - 1)) == 0;
}

}  // close unnamed namespace

std::atomic<ReviewHandler> gReviewHandler{&logReviewFailure};

// Nulls become empty texts here because orPlaceholder reads the first character without a null
// test.
ReviewFailure::ReviewFailure(const char *comment,
                             const char *file,
                             int         line,
                             const char *level,
                             int         count)
: d_comment(comment ? comment : "")
, d_file(file ? file : "")
, d_line(line)
, d_level(level ? level : "")
, d_count(count)
{
}

ReviewHandler setReviewHandler(ReviewHandler handler)
{
    return gReviewHandler.exchange(handler ? handler : &logReviewFailure);
}

int countReviewOccurrence(std::atomic<int> *counter)
{
    int before = counter->fetch_add(1);
    // The subtraction is relative, so increments made by other threads in between are kept.
    if (before == k_COUNT_LIMIT_BEFORE) {
        counter->fetch_sub(k_COUNT_REDUCTION);
    }
    return before + 1;
}

void invokeReviewHandler(const ReviewFailure &failure)
{
    gReviewHandler.load()(failure);
}

void logReviewFailure(const ReviewFailure &failure)
{
    int count = failure.count();
    if (!isPowerOfTwo(count)) {
        return;
    }
    char hint[k_HINT_SIZE];
    // The stack is captured only after the count test, so suppressed occurrences do not pay for
    // it.
    formatStackTraceHint(hint, sizeof hint, nullptr);

    const char *comment = orPlaceholder(failure.comment(), "(* Empty Comment Text *)");
    const char *file    = orPlaceholder(failure.file(), "(* Empty File Name *)");
    const char *level   = orPlaceholder(failure.level(), "(* Empty Level *)");
    // Counts the occurrences since the previous power of two, count / 2: at 8 that is 8 - 4 - 1 =
    // 3, while 1 and 2 both give 0 and take the shorter message.
    int         skipped = count - count / 2 - 1;
    if (skipped > 0) {
        logFormatted(e_ERROR, file, failure.line(),
                     "QORS_REVIEW failure: (level:%s skipped:%d) '%s' %s ",
                     level, skipped, comment, hint);
    }
    else {
        logFormatted(e_ERROR, file, failure.line(), "QORS_REVIEW failure: (level:%s) '%s' %s",
                     level, comment, hint);
    }
}

}  // close namespace qors
}  // close namespace VantrelLP
