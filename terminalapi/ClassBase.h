// The common base of the terminal-API client's classes.
//
// It has no state; its one virtual operation, the destructor, lets every
// client object be destroyed through it.
#ifndef VANTREL_RUK_TERMINALAPI_CLASSBASE_H
#define VANTREL_RUK_TERMINALAPI_CLASSBASE_H

namespace vantrel {
namespace ruk {
namespace terminalapi {

class ClassBase {
public:
    virtual ~ClassBase();
};

}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel

#endif
