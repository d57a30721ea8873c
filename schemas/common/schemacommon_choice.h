// schemacommon_choice.h                                              -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_CHOICE
#define INCLUDED_SCHEMACOMMON_CHOICE

// 'ChoiceStorage<Ts...>': the state of every generated choice type: at most
// one current selection, held in place, and its id (-1: none). Selection 'I'
// holds a value of the 'I'th type; several selections may share a type. The
// generated choice types add only names: one setter and one accessor per
// selection that forward to 'select<I>' and 'get<I>'.

#include <schemacommon_allocator.h>
#include <schemacommon_contract.h>
#include <schemacommon_memberinfo.h>
#include <schemacommon_reset.h>

#include <qorma_allocator.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <tuple>
#include <utility>

namespace VantrelLP {
namespace schemacommon {

template <class T>
class Owned;

// Returns the value a visitor sees for a stored member: the owned value
// itself for an 'Owned', else the member.
template <class T>
T &visibleValue(T &member)
{
    return member;
}
template <class T>
T &visibleValue(Owned<T> &member)
{
    return *member;
}
template <class T>
const T &visibleValue(const Owned<T> &member)
{
    return *member;
}

template <class... Ts>
class ChoiceStorage {
  public:
    static constexpr int k_SELECTION_COUNT = static_cast<int>(sizeof...(Ts));

    template <int I>
    using TypeAt = std::tuple_element_t<static_cast<std::size_t>(I), std::tuple<Ts...>>;

    // Creates an undefined choice whose selections take 'allocator'.
    explicit ChoiceStorage(qorma::Allocator *allocator = nullptr)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    {
    }

    // Creates a deep copy of 'other' with storage from 'allocator'.
    ChoiceStorage(const ChoiceStorage &other, qorma::Allocator *allocator = nullptr)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    {
        if (other.d_selectionId >= 0) {
            k_OPS[other.d_selectionId].copy(buffer(), other.buffer(), d_allocator);
            d_selectionId = other.d_selectionId;
        }
    }

    // Takes 'other''s selection and allocator; 'other' keeps its selection
    // with a valid, moved-from value.
    ChoiceStorage(ChoiceStorage &&other) noexcept(isNothrowMovable<Ts...>())
    : d_allocator(other.d_allocator)
    {
        if (other.d_selectionId >= 0) {
            k_OPS[other.d_selectionId].move(buffer(), other.buffer(), d_allocator);
            d_selectionId = other.d_selectionId;
        }
    }

    // Takes 'other''s selection with storage from 'allocator'.
    ChoiceStorage(ChoiceStorage &&other, qorma::Allocator *allocator)
    : d_allocator(qorma::allocatorOrDefault(allocator))
    {
        if (other.d_selectionId >= 0) {
            k_OPS[other.d_selectionId].move(buffer(), other.buffer(), d_allocator);
            d_selectionId = other.d_selectionId;
        }
    }

    ~ChoiceStorage() { reset(); }

    // Makes this a copy of 'other', keeping this choice's allocator.
    ChoiceStorage &operator=(const ChoiceStorage &other)
    {
        if (this == &other) {
            return *this;
        }
        if (d_selectionId >= 0 && d_selectionId == other.d_selectionId) {
            k_OPS[d_selectionId].copyAssign(buffer(), other.buffer());
        }
        else {
            reset();
            if (other.d_selectionId >= 0) {
                k_OPS[other.d_selectionId].copy(buffer(), other.buffer(), d_allocator);
                d_selectionId = other.d_selectionId;
            }
        }
        return *this;
    }

    // Takes the value of 'other', keeping this choice's allocator.
    ChoiceStorage &operator=(ChoiceStorage &&other)
    {
        if (this == &other) {
            return *this;
        }
        if (d_selectionId >= 0 && d_selectionId == other.d_selectionId) {
            k_OPS[d_selectionId].moveAssign(buffer(), other.buffer());
        }
        else {
            reset();
            if (other.d_selectionId >= 0) {
                k_OPS[other.d_selectionId].move(buffer(), other.buffer(), d_allocator);
                d_selectionId = other.d_selectionId;
            }
        }
        return *this;
    }

    // Returns the current selection id, -1 when none is current.
    int selectionId() const { return d_selectionId; }

    // Makes selection 'I' current at its default and returns its value: reset
    // in place when it is already current, else the current value is
    // destroyed and the new one built with this choice's allocator.
    template <int I>
    TypeAt<I> &select()
    {
        static_assert(I >= 0 && I < k_SELECTION_COUNT, "no such selection");
        selectById(I);
        return *object<I>();
    }

    // The same as 'select' for 'id' and 0 returned; -1 resets and returns 0;
    // any other id returns -1 and changes nothing.
    int selectById(int id)
    {
        if (id == -1) {
            reset();
            return 0;
        }
        if (id < -1 || id >= k_SELECTION_COUNT) {
            return -1;
        }
        if (id == d_selectionId) {
            k_OPS[id].reset(buffer());
        }
        else {
            reset();
            k_OPS[id].construct(buffer(), d_allocator);
            d_selectionId = id;
        }
        return 0;
    }

    // Destroys the current value; no selection is current afterwards.
    void reset()
    {
        if (d_selectionId >= 0) {
            const int id  = d_selectionId;
            d_selectionId = -1;
            k_OPS[id].destroy(buffer());
        }
    }

    // Returns the stored value of selection 'I', which must be current.
    template <int I>
    TypeAt<I> &get()
    {
        SCHEMACOMMON_CHECK(d_selectionId == I);
        return *object<I>();
    }
    template <int I>
    const TypeAt<I> &get() const
    {
        SCHEMACOMMON_CHECK(d_selectionId == I);
        return *object<I>();
    }

    // Calls 'visitor' with the current selection's value (an owned value
    // unwrapped) and its entry of 'infos', and returns its result; -1 when
    // no selection is current.
    template <class Visitor>
    int visit(Visitor &visitor, const MemberInfo *infos)
    {
        return visitImpl(*this, visitor, infos, std::index_sequence_for<Ts...>());
    }
    template <class Visitor>
    int visit(Visitor &visitor, const MemberInfo *infos) const
    {
        return visitImpl(*this, visitor, infos, std::index_sequence_for<Ts...>());
    }

    // Returns the allocator selections are built with.
    qorma::Allocator *allocator() const { return d_allocator; }

  private:
    // The operations on one selection's type, chosen by the selection id.
    struct Ops {
        void (*construct)(void *, qorma::Allocator *);
        void (*copy)(void *, const void *, qorma::Allocator *);
        void (*move)(void *, void *, qorma::Allocator *);
        void (*copyAssign)(void *, const void *);
        void (*moveAssign)(void *, void *);
        void (*reset)(void *);
        void (*destroy)(void *);
    };

    template <class T>
    struct OpsOf {
        static void construct(void *p, qorma::Allocator *a) { ::new (p) T(makeDefault<T>(a)); }
        static void copy(void *p, const void *s, qorma::Allocator *a)
        {
            ::new (p) T(makeCopy(*static_cast<const T *>(s), a));
        }
        static void move(void *p, void *s, qorma::Allocator *a)
        {
            ::new (p) T(makeMove(*static_cast<T *>(s), a));
        }
        static void copyAssign(void *p, const void *s)
        {
            *static_cast<T *>(p) = *static_cast<const T *>(s);
        }
        static void moveAssign(void *p, void *s)
        {
            *static_cast<T *>(p) = std::move(*static_cast<T *>(s));
        }
        static void reset(void *p) { resetValue(*static_cast<T *>(p)); }
        static void destroy(void *p) { static_cast<T *>(p)->~T(); }
    };

    static constexpr Ops k_OPS[] = {{&OpsOf<Ts>::construct, &OpsOf<Ts>::copy, &OpsOf<Ts>::move,
                                     &OpsOf<Ts>::copyAssign, &OpsOf<Ts>::moveAssign,
                                     &OpsOf<Ts>::reset, &OpsOf<Ts>::destroy}...};

    template <class Self, class Visitor, std::size_t... I>
    static int visitImpl(Self &self, Visitor &visitor, const MemberInfo *infos,
                         std::index_sequence<I...>)
    {
        int result = -1;
        (void)((self.d_selectionId == static_cast<int>(I)
                    ? (result = visitor(visibleValue(*self.template object<static_cast<int>(I)>()),
                                        infos[I]),
                       true)
                    : false) ||
               ...);
        return result;
    }

    void *buffer() { return static_cast<void *>(d_buffer); }
    const void *buffer() const { return static_cast<const void *>(d_buffer); }

    template <int I>
    TypeAt<I> *object()
    {
        return std::launder(reinterpret_cast<TypeAt<I> *>(d_buffer));
    }
    template <int I>
    const TypeAt<I> *object() const
    {
        return std::launder(reinterpret_cast<const TypeAt<I> *>(d_buffer));
    }

    qorma::Allocator *d_allocator;
    int d_selectionId = -1;
    alignas(Ts...) unsigned char d_buffer[std::max({sizeof(Ts)...})];
};

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
