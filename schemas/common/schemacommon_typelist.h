// schemacommon_typelist.h                                            -*-C++-*-
#ifndef INCLUDED_SCHEMACOMMON_TYPELIST
#define INCLUDED_SCHEMACOMMON_TYPELIST

// 'TypeList<Ts...>': a list of types, as the generator emits the message
// types of each schema, and 'ConcatTypeLists' to join such lists.

namespace VantrelLP {
namespace schemacommon {

template <class... Ts>
struct TypeList {
    static constexpr int k_LENGTH = static_cast<int>(sizeof...(Ts));
};

template <class... Lists>
struct ConcatTypeLists;

template <class... Ts>
struct ConcatTypeLists<TypeList<Ts...>> {
    using Type = TypeList<Ts...>;
};

template <class... As, class... Bs, class... Rest>
struct ConcatTypeLists<TypeList<As...>, TypeList<Bs...>, Rest...> {
    using Type = typename ConcatTypeLists<TypeList<As..., Bs...>, Rest...>::Type;
};

}  // close namespace schemacommon
}  // close namespace VantrelLP

#endif
