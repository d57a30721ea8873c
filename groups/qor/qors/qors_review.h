// qors_review.h                                                      -*-C++-*-
#ifndef INCLUDED_QORS_REVIEW
#define INCLUDED_QORS_REVIEW

// Reviews: contract checks that only log, at a falling rate per site. A
// review site owns one atomic occurrence counter in static storage (0 at
// load) and, when its check fails, takes three steps:
//
//   static std::atomic<int> s_count;  // the site's counter
//   qors::invokeReviewHandler(qors::ReviewFailure(
//       "comment", "file", line, "R-INV", qors::countReviewOccurrence(&s_count)));
//
// The default handler logs only the 1st, 2nd, 4th, 8th and later power-of-two
// occurrences of each site. Reviews never end the process and never throw.

#include <atomic>

namespace VantrelLP {
namespace qors {

// The description of one failed review. Holds the caller's texts (which must
// outlive the record); a null text reads as the empty text.
class ReviewFailure {
  public:
    ReviewFailure(const char *comment,
                  const char *file,
                  int         line,
                  const char *level,
                  int         count);

    const char *comment() const { return d_comment; }
    const char *file() const { return d_file; }
    int         line() const { return d_line; }
    const char *level() const { return d_level; }
    int         count() const { return d_count; }

  private:
    const char *d_comment;
    const char *d_file;
    int         d_line;
    const char *d_level;
    int         d_count;
};

// A review handler receives each failed review.
typedef void (*ReviewHandler)(const ReviewFailure &failure);

// The installed review handler, default 'logReviewFailure'; read atomically.
extern std::atomic<ReviewHandler> gReviewHandler;

// Installs 'handler' (null restores the default) and returns the previous
// one. Meant for tests; the program keeps the default.
ReviewHandler setReviewHandler(ReviewHandler handler);

// Atomically counts one occurrence at the site of 'counter' and returns the
// new count. The stored count never passes 0x40000000: the occurrence that
// reaches it leaves 0x20000000 stored, keeping the power-of-two positions.
int countReviewOccurrence(std::atomic<int> *counter);

// Calls the installed review handler with 'failure'.
void invokeReviewHandler(const ReviewFailure &failure);

// The default review handler: on a power-of-two occurrence count, logs at
// ERROR with the record's file and line
//   QORS_REVIEW failure: (level:<level> skipped:<n>) '<comment>' <hint>
// (without " skipped:<n>" when no occurrence was skipped), where the hint is
// 'formatStackTraceHint''s text; other occurrences are ignored.
void logReviewFailure(const ReviewFailure &failure);

}  // close namespace qors
}  // close namespace VantrelLP

#endif
