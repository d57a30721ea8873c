#!/usr/bin/env python3
"""Generates the C++ message types of one terminal schema from its
description file.

    schemagen.py DESCRIPTION PACKAGE OUTPUT_DIR

writes OUTPUT_DIR/PACKAGE_messages.h, PACKAGE_messages.cpp and
PACKAGE_typelist.h. The description holds one namespace line, then type
lines, each followed by its member lines in id order:

    namespace qevremotecontroller
    sequence Operation encode
    0 appId string
    4 schemaVersion int nullable
    choice Request encode
    12 register Register cpp=registerValue

Kinds are string, int, double, bool, octets, datetime or a type of the same
file; a member may be one of array, nullable or owned. 'cpp=' names the
accessor (and the printed name) where the member's own name cannot be a C++
name. The direction (encode, decode, both) says which way the type travels.

The generated code holds only what differs per type: the members, their
info table, constructors and accessors. Everything the types do alike lives
in the hand-written runtime of schemas/common.
"""

import os
import re
import sys

BUILTIN_KINDS = {
    # kind: (C++ type, formatting mode, takes an allocator)
    "string": ("schemacommon::String", 4, True),
    "int": ("int", 1, False),
    "double": ("double", 0, False),
    "bool": ("bool", 4, False),
    "octets": ("schemacommon::Octets", 2, True),
    "datetime": ("pimt::DatetimeWithOffset", 0, False),
}
MODIFIERS = ("array", "nullable", "owned")
DIRECTIONS = {
    "encode": "schemacommon::Direction::e_ENCODE",
    "decode": "schemacommon::Direction::e_DECODE",
    "both": "schemacommon::Direction::e_ENCODE | schemacommon::Direction::e_DECODE",
}
CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char16_t char32_t class compl const constexpr const_cast continue decltype
default delete do double dynamic_cast else enum explicit export extern false
float for friend goto if inline int long mutable namespace new noexcept not
not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast
struct switch template this thread_local throw true try typedef typeid
typename union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())
# Names the generated classes use themselves.
RESERVED_ACCESSORS = {
    "reset", "print", "allocator", "memberInfo", "selectionInfo", "selectById",
    "selectionId", "visitMembers", "visitMember", "visitSelection",
    "applyMembers",
}
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class DescriptionError(Exception):
    pass


class Member:
    def __init__(self, line, member_id, name, kind, modifier, cpp_name):
        self.line = line
        self.id = member_id
        self.name = name
        self.kind = kind
        self.modifier = modifier
        self.cpp_name = cpp_name or name


class Type:
    def __init__(self, line, kind, name, direction):
        self.line = line
        self.kind = kind  # "sequence" or "choice"
        self.name = name
        self.direction = direction
        self.members = []


def fail(path, line, message):
    raise DescriptionError("%s:%d: %s" % (path, line, message))


def parse(path):
    """Returns (namespace, [Type]) read from the description at 'path'."""
    namespace = None
    types = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "namespace":
                if namespace is not None or len(words) != 2:
                    fail(path, number, "one namespace line with one name expected")
                namespace = words[1]
            elif words[0] in ("sequence", "choice"):
                if len(words) != 3 or words[2] not in DIRECTIONS:
                    fail(path, number, "expected: %s <Name> <encode|decode|both>" % words[0])
                if not IDENTIFIER.match(words[1]):
                    fail(path, number, "bad type name '%s'" % words[1])
                types.append(Type(number, words[0], words[1], words[2]))
            elif words[0].lstrip("-").isdigit():
                if not types:
                    fail(path, number, "member line before any type line")
                types[-1].members.append(parse_member(path, number, words))
            else:
                fail(path, number, "unrecognised line")
    if namespace is None:
        fail(path, 1, "missing namespace line")
    check(path, types)
    return namespace, types


def parse_member(path, number, words):
    if len(words) < 3:
        fail(path, number, "expected: <id> <name> <kind> [modifier] [cpp=<name>]")
    member_id, name, kind = int(words[0]), words[1], words[2]
    modifier, cpp_name = None, None
    for word in words[3:]:
        if word in MODIFIERS:
            if modifier is not None:
                fail(path, number, "at most one of array, nullable, owned")
            modifier = word
        elif word.startswith("cpp="):
            cpp_name = word[4:]
            if not IDENTIFIER.match(cpp_name) or cpp_name in CPP_KEYWORDS:
                fail(path, number, "bad C++ name '%s'" % cpp_name)
        else:
            fail(path, number, "unknown word '%s'" % word)
    if not IDENTIFIER.match(name):
        fail(path, number, "bad member name '%s'" % name)
    if name in CPP_KEYWORDS and cpp_name is None:
        fail(path, number, "'%s' is a C++ keyword: give a cpp= name" % name)
    return Member(number, member_id, name, kind, modifier, cpp_name)


def check(path, types):
    names = {}
    for t in types:
        if t.name in names:
            fail(path, t.line, "type '%s' declared twice" % t.name)
        names[t.name] = t
    for t in types:
        if t.kind == "choice" and not t.members:
            fail(path, t.line, "choice '%s' has no selections" % t.name)
        seen_names, seen_accessors = set(), set()
        for expected, m in enumerate(t.members):
            if m.id != expected:
                fail(path, m.line, "id %d where %d was expected (ids run from 0 without gaps)"
                     % (m.id, expected))
            if m.name in seen_names:
                fail(path, m.line, "member '%s' named twice" % m.name)
            seen_names.add(m.name)
            if m.cpp_name in seen_accessors or m.cpp_name in RESERVED_ACCESSORS:
                fail(path, m.line, "accessor name '%s' is taken" % m.cpp_name)
            seen_accessors.add(m.cpp_name)
            if m.kind not in BUILTIN_KINDS and m.kind not in names:
                fail(path, m.line, "unknown type '%s'" % m.kind)
            if m.modifier == "owned" and m.kind in BUILTIN_KINDS:
                fail(path, m.line, "only a type of this schema can be owned")
            if m.kind == "octets" and m.modifier is not None:
                fail(path, m.line, "octets take no modifier")


def ordered(path, types):
    """Returns 'types' so that each comes after the types it holds by value
    (nested, nullable and array members); owned members break cycles."""
    by_name = {t.name: t for t in types}
    done, active, result = set(), set(), []

    def visit(t):
        if t.name in done:
            return
        if t.name in active:
            fail(path, t.line, "type '%s' holds itself by value; make a member owned" % t.name)
        active.add(t.name)
        for m in t.members:
            if m.kind in by_name and m.modifier != "owned":
                visit(by_name[m.kind])
        active.discard(t.name)
        done.add(t.name)
        result.append(t)

    for t in types:
        visit(t)
    return result


def check_construction(path, types):
    """Refuses owned members that would build their own type again when a
    value is constructed: a sequence builds its nested and owned members at
    once, a choice builds nothing until a selection is made."""
    by_name = {t.name: t for t in types}
    done, active = set(), set()

    def visit(t):
        if t.name in done:
            return
        if t.name in active:
            fail(path, t.line, "building '%s' would build itself without end" % t.name)
        active.add(t.name)
        if t.kind == "sequence":
            for m in t.members:
                if m.kind in by_name and m.modifier in (None, "owned"):
                    visit(by_name[m.kind])
        active.discard(t.name)
        done.add(t.name)

    for t in types:
        visit(t)


def uses_allocator_map(types):
    """Returns {type name: whether the type takes an allocator}: it does when
    it holds, directly or through nested values, a string, octets, an array
    or an owned value."""
    by_name = {t.name: t for t in types}
    memo = {}

    def member_uses(m):
        if m.modifier in ("array", "owned"):
            return True
        if m.kind in BUILTIN_KINDS:
            return BUILTIN_KINDS[m.kind][2]
        return uses(by_name[m.kind])

    def uses(t):
        if t.name not in memo:
            memo[t.name] = False  # by-value cycles were refused already
            memo[t.name] = any(member_uses(m) for m in t.members)
        return memo[t.name]

    return {t.name: uses(t) for t in types}


class Generator:
    def __init__(self, path, package, namespace, types):
        self.path = path
        self.package = package
        self.namespace = namespace
        self.types = ordered(path, types)
        check_construction(path, types)
        self.in_file_order = types
        self.uses = uses_allocator_map(types)
        self.has_datetime = any(m.kind == "datetime" for t in types for m in t.members)

    # -- member kinds -------------------------------------------------------

    def value_type(self, m):
        """The C++ type a user sees: the element or nested type itself."""
        return BUILTIN_KINDS[m.kind][0] if m.kind in BUILTIN_KINDS else m.kind

    def stored_type(self, m):
        base = self.value_type(m)
        if m.modifier == "array":
            return "schemacommon::Array<%s>" % base
        if m.modifier == "nullable":
            return "schemacommon::Nullable<%s>" % base
        if m.modifier == "owned":
            return "schemacommon::Owned<%s>" % base
        return base

    def access_type(self, m):
        """The type accessors return: an owned value is unwrapped."""
        return self.value_type(m) if m.modifier == "owned" else self.stored_type(m)

    @staticmethod
    def formatting_mode(m):
        return BUILTIN_KINDS[m.kind][1] if m.kind in BUILTIN_KINDS else 0

    @staticmethod
    def constant_name(name):
        words = re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", name)
        return words.upper()

    @staticmethod
    def capitalised(name):
        return name[0].upper() + name[1:]

    # -- header -------------------------------------------------------------

    def header(self):
        guard = "INCLUDED_%s_MESSAGES" % self.package.upper()
        out = [
            "// %s_messages.h: generated by schemas/common/schemagen.py from" % self.package,
            "// %s. Do not edit; change the description instead."
            % os.path.basename(self.path),
            "#ifndef %s" % guard,
            "#define %s" % guard,
            "",
            "#include <schemacommon_types.h>",
            "",
        ]
        if self.has_datetime:
            out += ["#include <pimt_datetimewithoffset.h>", ""]
        out += [
            "#include <qorma_allocator.h>",
            "",
            "#include <array>",
            "#include <iosfwd>",
            "#include <string_view>",
            "",
            "namespace VantrelLP {",
            "namespace %s {" % self.namespace,
            "",
        ]
        out += ["class %s;" % t.name for t in self.in_file_order]
        out.append("")
        for t in self.types:
            out += self.class_definition(t)
        out += [
            "}  // close namespace %s" % self.namespace,
            "}  // close namespace VantrelLP",
            "",
            "#endif",
            "",
        ]
        return "\n".join(out)

    def tables(self, t):
        count = len(t.members)
        label = "MEMBER" if t.kind == "sequence" else "SELECTION"
        out = [
            "    static constexpr schemacommon::TypeKind k_TYPE_KIND = "
            "schemacommon::TypeKind::e_%s;" % t.kind.upper(),
            "    static constexpr unsigned k_DIRECTIONS = %s;" % DIRECTIONS[t.direction],
            "    static constexpr int k_%s_COUNT = %d;" % (label, count),
            '    static constexpr char k_TYPE_NAME[] = "%s";' % t.name,
            "    static constexpr std::array<schemacommon::MemberInfo, %d> k_%s_INFO = {{"
            % (count, label),
        ]
        for m in t.members:
            out.append('        {%d, "%s", %d, "", %d},'
                       % (m.id, m.name, len(m.name), self.formatting_mode(m)))
        out.append("    }};")
        out.append("    static constexpr std::array<const char *, %d> k_PRINTED_NAMES = {{" % count)
        for m in t.members:
            out.append('        "%s",' % m.cpp_name)
        out.append("    }};")
        return out

    def special_member_declarations(self, t):
        n = t.name
        if self.uses[t.name]:
            return [
                "    // Creates a value with every member at its default, its storage",
                "    // from 'allocator' (null: the process default).",
                "    explicit %s(qorma::Allocator *allocator = nullptr);" % n,
                "",
                "    // Creates a deep copy of 'other' with storage from 'allocator'.",
                "    %s(const %s &other, qorma::Allocator *allocator = nullptr);" % (n, n),
                "",
                "    // Takes the value and allocator of 'other', which stays valid.",
                "    %s(%s &&other) noexcept(%s);" % (n, n, self.nothrow_move(t)),
                "",
                "    // Takes the value of 'other' with storage from 'allocator'.",
                "    %s(%s &&other, qorma::Allocator *allocator);" % (n, n),
                "",
                "    ~%s();" % n,
                "",
                "    // Assignments keep this value's allocator.",
                "    %s &operator=(const %s &other);" % (n, n),
                "    %s &operator=(%s &&other);" % (n, n),
                "",
                "    // Returns the allocator this value's storage comes from.",
                "    qorma::Allocator *allocator() const;",
                "",
            ]
        return [
            "    // Creates a value with every member at its default.",
            "    %s();" % n,
            "    %s(const %s &other);" % (n, n),
            "    %s(%s &&other) noexcept(%s);" % (n, n, self.nothrow_move(t)),
            "    ~%s();" % n,
            "    %s &operator=(const %s &other);" % (n, n),
            "    %s &operator=(%s &&other);" % (n, n),
            "",
        ]

    def nothrow_move(self, t):
        if t.kind == "choice":
            return "schemacommon::isNothrowMovable<Storage>()"
        members = ", ".join(self.stored_type(m) for m in t.members)
        return "schemacommon::isNothrowMovable<%s>()" % members if members else "true"

    def class_definition(self, t):
        kind_text = "sequence" if t.kind == "sequence" else "choice"
        out = ["// The %s '%s'." % (kind_text, t.name), "class %s {" % t.name]
        if t.kind == "choice":
            storage = ", ".join(self.stored_type(m) for m in t.members)
            out += ["    using Storage = schemacommon::ChoiceStorage<%s>;" % storage, ""]
        out.append("  public:")
        out += self.tables(t)
        out.append("")
        if t.kind == "choice":
            out.append("    enum SelectionId {")
            out.append("        SELECTION_ID_UNDEFINED = -1,")
            for m in t.members:
                out.append("        SELECTION_ID_%s = %d," % (self.constant_name(m.name), m.id))
            out += ["    };", ""]
        out += self.special_member_declarations(t)
        if t.kind == "sequence":
            out += self.sequence_interface(t)
        else:
            out += self.choice_interface(t)
        out += ["", "    // Prints the value (see 'schemacommon::printValue').",
                "    std::ostream &print(std::ostream &stream, int level = 0, "
                "int spacesPerLevel = 4) const;"]
        out.append("")
        out.append("  private:")
        if t.kind == "sequence":
            if self.uses[t.name]:
                out.append("    qorma::Allocator *d_allocator;")
            for m in t.members:
                out.append("    %s d_%s;" % (self.stored_type(m), m.cpp_name))
        else:
            out.append("    Storage d_storage;")
        out += ["};", ""]
        return out

    def sequence_interface(self, t):
        out = [
            "    // Puts every member back to its default.",
            "    void reset();",
            "",
            "    // Returns the info of member 'id', null when there is none.",
            "    static const schemacommon::MemberInfo *memberInfo(int id);",
            "",
            "    // Calls 'visitor(value, info)' for each member in id order, stops at",
            "    // the first non-zero result and returns it (0 when none).",
            "    template <class Visitor>",
            "    int visitMembers(Visitor &&visitor)",
            "    {",
            "        return schemacommon::visitSequenceMembers(*this, visitor);",
            "    }",
            "    template <class Visitor>",
            "    int visitMembers(Visitor &&visitor) const",
            "    {",
            "        return schemacommon::visitSequenceMembers(*this, visitor);",
            "    }",
            "",
            "    // Calls 'visitor(value, info)' for member 'id' and returns its result;",
            "    // -1 when there is no such member.",
            "    template <class Visitor>",
            "    int visitMember(Visitor &&visitor, int id)",
            "    {",
            "        return schemacommon::visitSequenceMember(*this, visitor, id);",
            "    }",
            "    template <class Visitor>",
            "    int visitMember(Visitor &&visitor, int id) const",
            "    {",
            "        return schemacommon::visitSequenceMember(*this, visitor, id);",
            "    }",
            "",
            "    // Calls 'function' with every stored member in id order.",
        ]
        fields = ", ".join("d_%s" % m.cpp_name for m in t.members)
        for const in ("", " const"):
            out += [
                "    template <class Function>",
                "    decltype(auto) applyMembers(Function &&function)%s" % const,
                "    {",
                "        return function(%s);" % fields,
                "    }",
            ]
        if t.members:
            out.append("")
            out.append("    // Members.")
        for m in t.members:
            a = self.access_type(m)
            out.append("    %s &%s();" % (a, m.cpp_name))
            out.append("    const %s &%s() const;" % (a, m.cpp_name))
        return out

    def choice_interface(self, t):
        out = [
            "    // Returns the current selection id, -1 when none is current.",
            "    int selectionId() const;",
            "",
            "    // Destroys the current selection; none is current afterwards.",
            "    void reset();",
            "",
            "    // Makes selection 'id' current at its default and returns 0 (reset in",
            "    // place when it is already current); -1 resets and returns 0; any",
            "    // other id returns -1 and changes nothing.",
            "    int selectById(int id);",
            "",
            "    // Returns the info of selection 'id', null when there is none.",
            "    static const schemacommon::MemberInfo *selectionInfo(int id);",
            "",
            "    // Calls 'visitor(value, info)' for the current selection and returns",
            "    // its result; -1 when none is current.",
            "    template <class Visitor>",
            "    int visitSelection(Visitor &&visitor)",
            "    {",
            "        return d_storage.visit(visitor, k_SELECTION_INFO.data());",
            "    }",
            "    template <class Visitor>",
            "    int visitSelection(Visitor &&visitor) const",
            "    {",
            "        return d_storage.visit(visitor, k_SELECTION_INFO.data());",
            "    }",
            "",
            "    // Setters: make the selection current at its default (reset in place",
            "    // when already current) and return its value.",
        ]
        for m in t.members:
            a = self.access_type(m)
            out.append("    %s &select%s();" % (a, self.capitalised(m.name)))
            if self.is_plain_string(m):
                out.append("    %s &select%s(std::string_view text);"
                           % (a, self.capitalised(m.name)))
        out += ["", "    // Accessors: the selection must be current."]
        for m in t.members:
            a = self.access_type(m)
            out.append("    %s &%s();" % (a, m.cpp_name))
            out.append("    const %s &%s() const;" % (a, m.cpp_name))
        return out

    @staticmethod
    def is_plain_string(m):
        return m.kind == "string" and m.modifier is None

    # -- source -------------------------------------------------------------

    def source(self):
        out = [
            "// %s_messages.cpp: generated by schemas/common/schemagen.py from" % self.package,
            "// %s. Do not edit; change the description instead."
            % os.path.basename(self.path),
            "#include <%s_messages.h>" % self.package,
            "",
            "#include <schemacommon_print.h>",
            "",
            "#include <ostream>",
            "#include <utility>",
            "",
            "namespace VantrelLP {",
            "namespace %s {" % self.namespace,
            "",
        ]
        for t in self.types:
            out.append("// %s" % t.name)
            out += self.special_member_definitions(t)
            if t.kind == "sequence":
                out += self.sequence_definitions(t)
            else:
                out += self.choice_definitions(t)
            out.append("")
        out += [
            "}  // close namespace %s" % self.namespace,
            "}  // close namespace VantrelLP",
            "",
        ]
        return "\n".join(out)

    def initialisers(self, t, form):
        """Member initialisers for the constructor 'form'."""
        if t.kind == "choice":
            return {
                "default": ["d_storage(allocator)"],
                "copy": ["d_storage(other.d_storage, allocator)"],
                "move": ["d_storage(std::move(other.d_storage))"],
                "moveWith": ["d_storage(std::move(other.d_storage), allocator)"],
            }[form]
        uses = self.uses[t.name]
        result = []
        if uses:
            result.append("d_allocator(%s)" % ("other.d_allocator" if form == "move"
                                               else "qorma::allocatorOrDefault(allocator)"))
        alloc = "d_allocator" if uses else "nullptr"
        for m in t.members:
            f = "d_%s" % m.cpp_name
            if form == "default":
                value = "schemacommon::makeDefault<%s>(%s)" % (self.stored_type(m), alloc)
            elif form == "copy":
                value = "schemacommon::makeCopy(other.%s, %s)" % (f, alloc)
            elif form == "move":
                value = "std::move(other.%s)" % f
            else:
                value = "schemacommon::makeMove(other.%s, %s)" % (f, alloc)
            result.append("%s(%s)" % (f, value))
        return result

    @staticmethod
    def constructor(head, initialisers):
        out = [head]
        for i, text in enumerate(initialisers):
            out.append("%s %s" % (":" if i == 0 else ",", text))
        out += ["{", "}", ""]
        return out

    def special_member_definitions(self, t):
        n = t.name
        q = "%s::%s" % (n, n)
        if not self.uses[t.name]:
            out = self.constructor("%s()" % q, [i.replace("allocator)", "nullptr)")
                                                for i in self.initialisers(t, "default")])
            out += [
                "%s(const %s &other) = default;" % (q, n),
                "%s(%s &&other) noexcept(%s) = default;" % (q, n, self.nothrow_move(t)),
                "%s::~%s() = default;" % (n, n),
                "%s &%s::operator=(const %s &other) = default;" % (n, n, n),
                "%s &%s::operator=(%s &&other) = default;" % (n, n, n),
                "",
            ]
            return out
        out = self.constructor("%s(qorma::Allocator *allocator)" % q,
                               self.initialisers(t, "default"))
        out += self.constructor("%s(const %s &other, qorma::Allocator *allocator)" % (q, n),
                                self.initialisers(t, "copy"))
        out += self.constructor("%s(%s &&other) noexcept(%s)" % (q, n, self.nothrow_move(t)),
                                self.initialisers(t, "move"))
        out += self.constructor("%s(%s &&other, qorma::Allocator *allocator)" % (q, n),
                                self.initialisers(t, "moveWith"))
        out.append("%s::~%s() = default;" % (n, n))
        out.append("")
        if t.kind == "choice":
            out += [
                "%s &%s::operator=(const %s &other) = default;" % (n, n, n),
                "%s &%s::operator=(%s &&other) = default;" % (n, n, n),
                "",
                "qorma::Allocator *%s::allocator() const" % n,
                "{",
                "    return d_storage.allocator();",
                "}",
                "",
            ]
            return out
        for form, ref, how in (("const %s &" % n, "copy", "other.%s"),
                               ("%s &&" % n, "move", "std::move(other.%s)")):
            out += ["%s &%s::operator=(%sother)" % (n, n, form), "{", "    if (this != &other) {"]
            for m in t.members:
                f = "d_%s" % m.cpp_name
                out.append("        %s = %s;" % (f, how % f))
            out += ["    }", "    return *this;", "}", ""]
        out += [
            "qorma::Allocator *%s::allocator() const" % n,
            "{",
            "    return d_allocator;",
            "}",
            "",
        ]
        return out

    def sequence_definitions(self, t):
        n = t.name
        out = [
            "void %s::reset()" % n,
            "{",
            "    schemacommon::resetSequence(*this);",
            "}",
            "",
            "const schemacommon::MemberInfo *%s::memberInfo(int id)" % n,
            "{",
            "    return schemacommon::lookupInfo(k_MEMBER_INFO, id);",
            "}",
            "",
            "std::ostream &%s::print(std::ostream &stream, int level, int spacesPerLevel) const"
            % n,
            "{",
            "    return schemacommon::printSequence(stream, *this, level, spacesPerLevel);",
            "}",
            "",
        ]
        for m in t.members:
            a = self.access_type(m)
            deref = "*" if m.modifier == "owned" else ""
            for const in ("", "const "):
                out += [
                    "%s%s &%s::%s()%s" % (const, a, n, m.cpp_name, " const" if const else ""),
                    "{",
                    "    return %sd_%s;" % (deref, m.cpp_name),
                    "}",
                    "",
                ]
        return out

    def choice_definitions(self, t):
        n = t.name
        out = [
            "int %s::selectionId() const" % n,
            "{",
            "    return d_storage.selectionId();",
            "}",
            "",
            "void %s::reset()" % n,
            "{",
            "    d_storage.reset();",
            "}",
            "",
            "int %s::selectById(int id)" % n,
            "{",
            "    return d_storage.selectById(id);",
            "}",
            "",
            "const schemacommon::MemberInfo *%s::selectionInfo(int id)" % n,
            "{",
            "    return schemacommon::lookupInfo(k_SELECTION_INFO, id);",
            "}",
            "",
            "std::ostream &%s::print(std::ostream &stream, int level, int spacesPerLevel) const"
            % n,
            "{",
            "    return schemacommon::printChoice(stream, *this, level, spacesPerLevel);",
            "}",
            "",
        ]
        for m in t.members:
            a = self.access_type(m)
            deref = "*" if m.modifier == "owned" else ""
            setter = "select%s" % self.capitalised(m.name)
            out += [
                "%s &%s::%s()" % (a, n, setter),
                "{",
                "    return %sd_storage.select<%d>();" % (deref, m.id),
                "}",
                "",
            ]
            if self.is_plain_string(m):
                out += [
                    "%s &%s::%s(std::string_view text)" % (a, n, setter),
                    "{",
                    "    // Copy first: 'text' may point into the value being replaced.",
                    "    schemacommon::String copy(text.data(), text.size(),",
                    "                              schemacommon::String::allocator_type("
                    "d_storage.allocator()));",
                    "    %s &value = d_storage.select<%d>();" % (a, m.id),
                    "    value = std::move(copy);",
                    "    return value;",
                    "}",
                    "",
                ]
            for const in ("", "const "):
                out += [
                    "%s%s &%s::%s()%s" % (const, a, n, m.cpp_name, " const" if const else ""),
                    "{",
                    "    return %sd_storage.get<%d>();" % (deref, m.id),
                    "}",
                    "",
                ]
        return out

    # -- type list ----------------------------------------------------------

    def type_list(self):
        guard = "INCLUDED_%s_TYPELIST" % self.package.upper()
        names = ",\n    ".join(t.name for t in self.in_file_order)
        return "\n".join([
            "// %s_typelist.h: generated by schemas/common/schemagen.py from" % self.package,
            "// %s. Do not edit; change the description instead."
            % os.path.basename(self.path),
            "#ifndef %s" % guard,
            "#define %s" % guard,
            "",
            "#include <%s_messages.h>" % self.package,
            "#include <schemacommon_typelist.h>",
            "",
            "namespace VantrelLP {",
            "namespace %s {" % self.namespace,
            "",
            "// Every message type of the schema, in the order of its description.",
            "using AllTypes = schemacommon::TypeList<",
            "    %s>;" % names,
            "",
            "}  // close namespace %s" % self.namespace,
            "}  // close namespace VantrelLP",
            "",
            "#endif",
            "",
        ])


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: schemagen.py DESCRIPTION PACKAGE OUTPUT_DIR\n")
        return 2
    path, package, output = argv[1], argv[2], argv[3]
    try:
        namespace, types = parse(path)
        generator = Generator(path, package, namespace, types)
    except DescriptionError as error:
        sys.stderr.write("schemagen: %s\n" % error)
        return 1
    os.makedirs(output, exist_ok=True)
    write(os.path.join(output, package + "_messages.h"), generator.header())
    write(os.path.join(output, package + "_messages.cpp"), generator.source())
    write(os.path.join(output, package + "_typelist.h"), generator.type_list())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
