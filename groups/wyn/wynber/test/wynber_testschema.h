// wynber_testschema.h                                                -*-C++-*-
#ifndef INCLUDED_WYNBER_TESTSCHEMA
#define INCLUDED_WYNBER_TESTSCHEMA

// A small schema type written by hand for the codec's tests and fuzz target,
// with its encode and decode routines built on the encoder's and frames'
// operations in the way generated schema types use them:
//
//   TestMessage (sequence)          TestInner (sequence)
//     0 name     string               0 text     string
//     1 count    int                  1 values   array of int
//     2 ratio    double
//     3 when     date-time          TestChoice (choice)
//     4 payload  octets (mode 2)      0 theInt   int
//     5 numbers  array of int         1 theText  string
//     6 inner    TestInner            2 theInner TestInner
//     7 pick     TestChoice
//     8 tags     array of string

#include <wynber_berdecoder.h>
#include <wynber_berencoder.h>

#include <pimt_datetimewithoffset.h>

#include <string>
#include <vector>

namespace VantrelLP {
namespace wynber {
namespace testschema {

struct TestInner {
    std::string      text;
    std::vector<int> values;

    void reset();
};

struct TestChoice {
    int         selectionId = -1;  // -1: none
    int         theInt = 0;
    std::string theText;
    TestInner   theInner;

    // Makes selection 'id' current at its default (-1: none); returns -1 for
    // an unknown id.
    int selectById(int id);
    void reset() { selectById(-1); }
};

struct TestMessage {
    std::string                 name;
    int                         count = 0;
    double                      ratio = 0.0;
    pimt::DatetimeWithOffset    when;
    std::vector<char>           payload;
    std::vector<int>            numbers;
    TestInner                   inner;
    TestChoice                  pick;
    std::vector<std::string>    tags;

    void reset();
};

bool operator==(const TestInner &a, const TestInner &b);
bool operator==(const TestChoice &a, const TestChoice &b);
bool operator==(const TestMessage &a, const TestMessage &b);

// The routines the codec's entries reach through 'BerCodec'.
int berEncodeMembers(BerEncoder &encoder, const TestMessage &value);
int berDecodeMembers(BerElementFrame &frame, TestMessage &value);

}  // close namespace testschema
}  // close namespace wynber
}  // close namespace VantrelLP

#endif
