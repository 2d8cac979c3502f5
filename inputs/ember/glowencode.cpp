// Glow into BER: every element and field in the tags the Glow DTD gives
// them, each field under its explicit context tag.

#include "glow.h"

#include "ber.h"

namespace {

using Ber::Writer;
using Ber::application;
using Ber::context;

// None is written as NULL, so it decodes as Null: a round trip turns None into Null.
void value(Writer &w, const GlowValue &v)
{
    switch (v.type) {
    case GlowValue::Type::Integer: w.integer(v.integer); break;
    case GlowValue::Type::Real: w.real(v.real); break;
    case GlowValue::Type::String: w.utf8(v.string); break;
    case GlowValue::Type::Boolean: w.boolean(v.boolean); break;
    case GlowValue::Type::Octets: w.octets(v.octets); break;
    case GlowValue::Type::Null:
    case GlowValue::Type::None: w.null(); break;
    }
}

// The explicit context wrapper every Glow field uses. write must put exactly one value between
// begin() and end(), which the decoder's inner() requires.
void field(Writer &w, quint32 tag, auto &&write)
{
    w.begin(context(tag));
    write();
    w.end();
}

// Each value gets its own [0] wrapper inside the sequence, matching the unwrapping in the
// decoder's tuple().
void tuple(Writer &w, const QList<GlowValue> &values)
{
    w.begin(Ber::universal(Ber::Universal::Sequence, true));
    for (const GlowValue &v : values)
        field(w, 0, [&] { value(w, v); });
    w.end();
}

void tupleDescription(Writer &w, const QList<GlowTupleItem> &items)
{
    w.begin(Ber::universal(Ber::Universal::Sequence, true));
    for (const GlowTupleItem &item : items) {
        field(w, 0, [&] {
            w.begin(application(Glow::TagTupleItemDescription));
            // The type is always written; the name only when it is not a null string, so an empty
            // but non-null name is still sent.
            field(w, 0, [&] { w.integer(int(item.type)); });
            if (!item.name.isNull())
                field(w, 1, [&] { w.utf8(item.name); });
            w.end();
        });
    }
    w.end();
}

// An unset optional writes no field at all; the same holds for flag().
void text(Writer &w, quint32 tag, const std::optional<QString> &t)
{
    if (t)
        field(w, tag, [&] { w.utf8(*t); });
}

void flag(Writer &w, quint32 tag, const std::optional<bool> &b)
{
    if (b)
        field(w, tag, [&] { w.boolean(*b); });
}

void contents(Writer &w, const GlowElement &e)
{
    // Fields go out in ascending tag order, and the numbering per kind mirrors the decoder's
    // contents().
    w.begin(Ber::universal(Ber::Universal::Set, true));
    text(w, 0, e.identifier);
    text(w, 1, e.description);
    switch (e.kind) {
    case GlowElement::Kind::Node:
        flag(w, 2, e.isRoot);
        flag(w, 3, e.isOnline);
        break;
    case GlowElement::Kind::Parameter:
        if (e.value)
            field(w, 2, [&] { value(w, *e.value); });
        if (e.access)
            field(w, 5, [&] { w.integer(int(*e.access)); });
        text(w, 7, e.enumeration);
        flag(w, 9, e.isOnline);
        if (e.type)
            field(w, 13, [&] { w.integer(int(*e.type)); });
        break;
    case GlowElement::Kind::Function:
        // Empty argument or result lists are left out; the decoder gives back empty lists either
        // way.
        if (!e.arguments.isEmpty())
            field(w, 2, [&] { tupleDescription(w, e.arguments); });
        if (!e.result.isEmpty())
            field(w, 3, [&] { tupleDescription(w, e.result); });
        break;
    case GlowElement::Kind::Command:
        break;
    }
    w.end();
}

void invocation(Writer &w, const GlowInvocation &i)
{
    w.begin(application(Glow::TagInvocation));
    if (i.id)
        field(w, 0, [&] { w.integer(*i.id); });
    // Arguments are always written, as an empty sequence when there are none.
    field(w, 1, [&] { tuple(w, i.arguments); });
    w.end();
}

// Declared ahead because children() and element() call each other.
void element(Writer &w, const GlowElement &e);

void children(Writer &w, const QList<GlowElement> &list)
{
    w.begin(application(Glow::TagElementCollection));
    for (const GlowElement &child : list)
        field(w, 0, [&] { element(w, child); });
    w.end();
}

quint32 tagOf(const GlowElement &e)
{
    switch (e.kind) {
    case GlowElement::Kind::Node: return e.qualified ? Glow::TagQualifiedNode : Glow::TagNode;
    case GlowElement::Kind::Parameter: return e.qualified ? Glow::TagQualifiedParameter : Glow::TagParameter;
    case GlowElement::Kind::Function: return e.qualified ? Glow::TagQualifiedFunction : Glow::TagFunction;
    case GlowElement::Kind::Command: return Glow::TagCommand;
    }
    // Reached only for a kind value outside the enumerators.
    return Glow::TagNode;
}

void element(Writer &w, const GlowElement &e)
{
    w.begin(application(tagOf(e)));
    if (e.kind == GlowElement::Kind::Command) {
        // With an invocation present, [2] is written and any fieldMask is dropped.
        field(w, 0, [&] { w.integer(int(e.command)); });
        if (e.invocation)
            field(w, 2, [&] { invocation(w, *e.invocation); });
        else if (e.fieldMask)
            field(w, 1, [&] { w.integer(*e.fieldMask); });
        w.end();
        return;
    }
    // A plain element writes number(), the last path entry, or 0 for an empty path.
    if (e.qualified)
        field(w, 0, [&] { w.relativeOid(e.path); });
    else
        field(w, 0, [&] { w.integer(e.number()); });
    // hasContents alone decides whether a contents set is written, even one left empty.
    if (e.hasContents)
        field(w, 1, [&] { contents(w, e); });
    if (!e.children.isEmpty())
        field(w, 2, [&] { children(w, e.children); });
    w.end();
}

} // namespace

bool GlowElement::operator==(const GlowElement &o) const
{
    // Compares every field, children recursively.
    return kind == o.kind && qualified == o.qualified && path == o.path && hasContents == o.hasContents
        && identifier == o.identifier && description == o.description && isRoot == o.isRoot
        && isOnline == o.isOnline && value == o.value && access == o.access && type == o.type
        && enumeration == o.enumeration && arguments == o.arguments && result == o.result && command == o.command
        && fieldMask == o.fieldMask && invocation == o.invocation && children == o.children;
}

namespace Glow {

QByteArray encode(const GlowRoot &root)
{
    Writer w;
    w.begin(application(TagRoot));
    // An invocation result replaces the element collection; root.elements is then not written. The
    // id is always written.
    if (root.invocationResult) {
        const GlowInvocationResult &r = *root.invocationResult;
        w.begin(application(TagInvocationResult));
        field(w, 0, [&] { w.integer(r.id); });
        if (r.success)
            field(w, 1, [&] { w.boolean(*r.success); });
        if (!r.result.isEmpty())
            field(w, 2, [&] { tuple(w, r.result); });
        w.end();
    } else {
        w.begin(application(TagRootElementCollection));
        for (const GlowElement &e : root.elements)
            field(w, 0, [&] { element(w, e); });
        w.end();
    }
    w.end();
    return w.bytes();
}

} // namespace Glow
