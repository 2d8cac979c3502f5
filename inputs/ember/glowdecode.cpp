// BER into Glow: the tags of glowencode.cpp read back, strictly where a
// field we keep is malformed, skipping what we do not keep.

#include "glow.h"

#include "ber.h"

namespace {

using Ber::Node;

// The universal ENUMERATED tag; integer fields accept it as well as INTEGER, since both carry the
// same two's-complement content bytes.
constexpr quint32 UniversalEnumerated = 10;

// Walks the tree Ber::read gives, from root through collection, element, contents and children
// back into collection. Each helper stops at the first malformed field it keeps, stores the words
// through fail() and returns false. The walk then unwinds with no partial result used. Field tags
// a helper does not know are passed over.
class Decoder final
{
public:
    QString error;

    // The root must hold exactly one choice. An invocation result fills out->invocationResult; a
    // root element collection fills out->elements. Any other choice succeeds and leaves out empty.
    bool root(const Node &n, GlowRoot *out)
    {
        if (n.tag != Ber::application(Glow::TagRoot) || n.children.size() != 1)
            return fail(QStringLiteral("not a Glow root"));
        const Node &choice = n.children.front();
        if (choice.tag == Ber::application(Glow::TagInvocationResult)) {
            GlowInvocationResult r;
            if (!invocationResult(choice, &r))
                return false;
            out->invocationResult = r;
            return true;
        }
        if (choice.tag != Ber::application(Glow::TagRootElementCollection))
            return true; // streams: nothing for us
        return collection(choice, &out->elements);
    }

private:
    // Always returns false, so callers can write "return fail(...)" or "ok || fail(...)".
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    // The one value under an explicit context tag.
    const Node *inner(const Node &wrapper)
    {
        // Glow tags its fields explicitly: each is a constructed context tag around exactly one
        // value. A primitive wrapper, an empty one or one of two values is refused.
        if (wrapper.tag.cls != Ber::Class::Context || !wrapper.tag.constructed || wrapper.children.size() != 1) {
            fail(QStringLiteral("a field [%1] without exactly one value").arg(wrapper.tag.number));
            return nullptr;
        }
        return &wrapper.children.front();
    }

    bool integer(const Node &wrapper, qint64 *out)
    {
        const Node *n = inner(wrapper);
        if (!n)
            return false;
        // Any other universal tag, a wrong class or a content of 0 or over 8 bytes leaves v empty
        // and fails.
        const bool integral = n->tag == Ber::universal(Ber::Universal::Integer)
            || n->tag == Ber::universal(UniversalEnumerated);
        const std::optional<qint64> v = integral ? Ber::integer(n->value) : std::nullopt;
        if (!v)
            return fail(QStringLiteral("field [%1] is not an integer").arg(wrapper.tag.number));
        *out = *v;
        return true;
    }

    bool integer32(const Node &wrapper, qint32 *out)
    {
        qint64 v = 0;
        if (!integer(wrapper, &v))
            return false;
        // A value such as 2147483648 decodes as a 64-bit integer but is refused here, not wrapped
        // to a negative qint32.
        if (v < INT32_MIN || v > INT32_MAX)
            return fail(QStringLiteral("field [%1] is out of the 32-bit range").arg(wrapper.tag.number));
        *out = qint32(v);
        return true;
    }

    bool text(const Node &wrapper, std::optional<QString> *out)
    {
        const Node *n = inner(wrapper);
        if (!n)
            return false;
        // Only UTF8String counts; other string tags fail even when their bytes are valid UTF-8.
        const std::optional<QString> v = n->tag == Ber::universal(Ber::Universal::Utf8String)
            ? Ber::utf8(n->value) : std::nullopt;
        if (!v)
            return fail(QStringLiteral("field [%1] is not UTF-8 text").arg(wrapper.tag.number));
        *out = *v;
        return true;
    }

    bool flag(const Node &wrapper, std::optional<bool> *out)
    {
        const Node *n = inner(wrapper);
        if (!n)
            return false;
        const std::optional<bool> v = n->tag == Ber::universal(Ber::Universal::Boolean)
            ? Ber::boolean(n->value) : std::nullopt;
        if (!v)
            return fail(QStringLiteral("field [%1] is not a boolean").arg(wrapper.tag.number));
        *out = *v;
        return true;
    }

    bool value(const Node &wrapper, GlowValue *out)
    {
        const Node *n = inner(wrapper);
        if (!n)
            return false;
        // Only primitive universal values qualify; the switch then maps each tag Glow allows to
        // its GlowValue kind.
        if (n->tag.cls != Ber::Class::Universal || n->tag.constructed)
            return fail(QStringLiteral("a value that is none of Glow's"));
        switch (n->tag.number) {
        case Ber::Universal::Integer:
            if (const auto v = Ber::integer(n->value))
                return *out = GlowValue::ofInteger(*v), true;
            break;
        case Ber::Universal::Real:
            if (const auto v = Ber::real(n->value))
                return *out = GlowValue::ofReal(*v), true;
            break;
        case Ber::Universal::Utf8String:
            if (const auto v = Ber::utf8(n->value))
                return *out = GlowValue::ofString(*v), true;
            break;
        case Ber::Universal::Boolean:
            if (const auto v = Ber::boolean(n->value))
                return *out = GlowValue::ofBoolean(*v), true;
            break;
        case Ber::Universal::OctetString:
            // Octets take any bytes, including none.
            return *out = GlowValue::ofOctets(n->value), true;
        case Ber::Universal::Null:
            // NULL must have empty content; one content byte makes it malformed.
            if (n->value.isEmpty())
                return *out = GlowValue::ofNull(), true;
            break;
        // ENUMERATED, sequences and every other universal tag land here and fail.
        default:
            break;
        }
        return fail(QStringLiteral("a malformed value"));
    }

    bool tuple(const Node &wrapper, QList<GlowValue> *out)
    {
        const Node *seq = inner(wrapper);
        if (!seq)
            return false;
        if (seq->tag != Ber::universal(Ber::Universal::Sequence, true))
            return fail(QStringLiteral("a tuple that is not a sequence"));
        // Each item is itself a context wrapper around one value, which value() unwraps. An empty
        // sequence yields no items. Items are appended to what out already holds.
        for (const Node &item : seq->children) {
            GlowValue v;
            if (!value(item, &v))
                return false;
            out->append(v);
        }
        return true;
    }

    bool tupleDescription(const Node &wrapper, QList<GlowTupleItem> *out)
    {
        const Node *seq = inner(wrapper);
        if (!seq)
            return false;
        if (seq->tag != Ber::universal(Ber::Universal::Sequence, true))
            return fail(QStringLiteral("a tuple description that is not a sequence"));
        for (const Node &wrapped : seq->children) {
            const Node *item = inner(wrapped);
            if (!item)
                return false;
            if (item->tag != Ber::application(Glow::TagTupleItemDescription))
                return fail(QStringLiteral("a tuple item that is not one"));
            GlowTupleItem t;
            // Inside an item, [0] is the type and [1] the name; other fields are ignored. An item
            // without [0] keeps the default Integer type, and one without [1] keeps an empty name.
            for (const Node &f : item->children) {
                qint64 type = 0;
                // Fresh for each field, so only a [1] field can set the name.
                std::optional<QString> name;
                if (f.tag.number == 0 && !integer(f, &type))
                    return false;
                if (f.tag.number == 0)
                    t.type = Glow::ParameterType(type);
                if (f.tag.number == 1 && !text(f, &name))
                    return false;
                if (name)
                    t.name = *name;
            }
            out->append(t);
        }
        return true;
    }

    bool invocation(const Node &wrapper, GlowInvocation *out)
    {
        const Node *n = inner(wrapper);
        if (!n)
            return false;
        if (n->tag != Ber::application(Glow::TagInvocation))
            return fail(QStringLiteral("an invocation that is not one"));
        // The id is optional and only [0] sets it. Arguments from [1] are appended, so a repeated
        // [1] adds its values after the first.
        for (const Node &f : n->children) {
            qint32 id = 0;
            if (f.tag.number == 0) {
                if (!integer32(f, &id))
                    return false;
                out->id = id;
            } else if (f.tag.number == 1 && !tuple(f, &out->arguments)) {
                return false;
            }
        }
        return true;
    }

    // n is the InvocationResult itself, already unwrapped by root(). The id is required; success
    // and the result tuple are optional.
    bool invocationResult(const Node &n, GlowInvocationResult *out)
    {
        bool hasId = false;
        for (const Node &f : n.children) {
            if (f.tag.number == 0) {
                if (!integer32(f, &out->id))
                    return false;
                hasId = true;
            } else if (f.tag.number == 1 && !flag(f, &out->success)) {
                return false;
            } else if (f.tag.number == 2 && !tuple(f, &out->result)) {
                return false;
            }
        }
        return hasId || fail(QStringLiteral("an invocation result without its id"));
    }

    bool contents(const Node &wrapper, GlowElement *e)
    {
        const Node *set = inner(wrapper);
        if (!set)
            return false;
        if (set->tag != Ber::universal(Ber::Universal::Set, true))
            return fail(QStringLiteral("contents that are not a set"));
        // Set even for an empty set, so an element decoded with empty contents encodes them again.
        e->hasContents = true;
        using K = GlowElement::Kind;
        // The same field number means different things per kind. For example, [2] is isRoot on a
        // node, the value on a parameter and the argument list on a function. A number not listed
        // for the kind leaves ok true and is skipped. A repeated field overwrites an optional one
        // but appends to a function's tuple lists.
        for (const Node &f : set->children) {
            const quint32 t = f.tag.number;
            qint64 n = 0;
            bool ok = true;
            if (t == 0)
                ok = text(f, &e->identifier);
            else if (t == 1)
                ok = text(f, &e->description);
            else if (e->kind == K::Node && t == 2)
                ok = flag(f, &e->isRoot);
            else if (e->kind == K::Node && t == 3)
                ok = flag(f, &e->isOnline);
            else if (e->kind == K::Parameter && t == 2)
                ok = value(f, &e->value.emplace());
            else if (e->kind == K::Parameter && t == 5 && (ok = integer(f, &n)))
                e->access = Glow::Access(n);
            else if (e->kind == K::Parameter && t == 7)
                ok = text(f, &e->enumeration);
            else if (e->kind == K::Parameter && t == 9)
                ok = flag(f, &e->isOnline);
            else if (e->kind == K::Parameter && t == 13 && (ok = integer(f, &n)))
                e->type = Glow::ParameterType(n);
            else if (e->kind == K::Function && t == 2)
                ok = tupleDescription(f, &e->arguments);
            else if (e->kind == K::Function && t == 3)
                ok = tupleDescription(f, &e->result);
            if (!ok)
                return false;
        }
        return true;
    }

    bool command(const Node &n, GlowElement *e)
    {
        // The command's fields are read here, so the kind is set first; element() returns straight
        // after this.
        e->kind = GlowElement::Kind::Command;
        bool hasNumber = false;
        for (const Node &f : n.children) {
            qint64 v = 0;
            // [0], the command number, is required. [1] is a field mask and [2] an invocation;
            // other numbers are ignored.
            if (f.tag.number == 0) {
                if (!integer(f, &v))
                    return false;
                e->command = Glow::Command(v);
                hasNumber = true;
            } else if (f.tag.number == 1) {
                if (!integer(f, &v))
                    return false;
                e->fieldMask = int(v);
            } else if (f.tag.number == 2 && !invocation(f, &e->invocation.emplace())) {
                return false;
            }
        }
        return hasNumber || fail(QStringLiteral("a command without its number"));
    }

    // false with error for a malformed element; *known false for one we skip.
    bool element(const Node &n, GlowElement *e, bool *known)
    {
        *known = true;
        // A universal or primitive value among the elements is not an error, only something not
        // kept.
        if (n.tag.cls != Ber::Class::Application || !n.tag.constructed) {
            *known = false;
            return true;
        }
        using K = GlowElement::Kind;
        switch (n.tag.number) {
        case Glow::TagCommand: return command(n, e);
        case Glow::TagNode: e->kind = K::Node; break;
        case Glow::TagQualifiedNode: e->kind = K::Node; e->qualified = true; break;
        case Glow::TagParameter: e->kind = K::Parameter; break;
        case Glow::TagQualifiedParameter: e->kind = K::Parameter; e->qualified = true; break;
        case Glow::TagFunction: e->kind = K::Function; break;
        case Glow::TagQualifiedFunction: e->kind = K::Function; e->qualified = true; break;
        // Matrices, templates and any unknown application tag are skipped the same way.
        default:
            *known = false;
            return true;
        }
        bool hasNumber = false;
        for (const Node &f : n.children) {
            // A qualified element's [0] is a relative-OID path that must not be empty. A plain
            // element's [0] is a non-negative 32-bit number stored as a one-entry path, so
            // number() gives it back. For example, [0] 5 gives path {5}.
            if (f.tag.number == 0) {
                hasNumber = true;
                if (e->qualified) {
                    // When the wrapper is malformed, inner's words are replaced by the path
                    // message below.
                    const Node *p = inner(f);
                    const auto path = p && p->tag == Ber::universal(Ber::Universal::RelativeOid)
                        ? Ber::relativeOid(p->value) : std::nullopt;
                    if (!path || path->isEmpty())
                        return fail(QStringLiteral("a path that is not a relative OID"));
                    e->path = *path;
                } else {
                    qint32 number = 0;
                    if (!integer32(f, &number))
                        return false;
                    if (number < 0)
                        return fail(QStringLiteral("a negative element number"));
                    e->path = {quint32(number)};
                }
            } else if (f.tag.number == 1) {
                if (!contents(f, e))
                    return false;
            } else if (f.tag.number == 2) {
                // Children must be an ElementCollection. The recursion through collection() is
                // bounded by the depth limit Ber::read already enforced.
                const Node *c = inner(f);
                if (!c)
                    return false;
                if (c->tag != Ber::application(Glow::TagElementCollection))
                    return fail(QStringLiteral("children that are no element collection"));
                if (!collection(*c, &e->children))
                    return false;
            }
        }
        return hasNumber || fail(QStringLiteral("an element without its number or path"));
    }

    bool collection(const Node &n, QList<GlowElement> *out)
    {
        // The wrapper's context number is not checked, only its shape. Skipped elements are
        // dropped, and known ones keep their order.
        for (const Node &wrapped : n.children) {
            const Node *item = inner(wrapped);
            if (!item)
                return false;
            GlowElement e;
            bool known = false;
            if (!element(*item, &e, &known))
                return false;
            if (known)
                out->append(std::move(e));
        }
        return true;
    }
};

} // namespace

namespace Glow {

// error must point somewhere: both Ber::read and the paths below write through it.
std::optional<GlowRoot> decode(const QByteArray &bytes, QString *error)
{
    // Glow's own limits replace Ber's defaults, so nesting and node count are capped before any
    // Glow rule runs.
    const std::optional<QList<Ber::Node>> values = Ber::read(bytes, error, {MaxDepth, MaxValues});
    if (!values)
        return std::nullopt;
    // A message must be exactly one value. For example, two roots sent back to back give "2 values
    // where one root belongs".
    if (values->size() != 1) {
        *error = QStringLiteral("%1 values where one root belongs").arg(values->size());
        return std::nullopt;
    }
    // A fresh decoder per call; its error is only meaningful after root() returns false.
    Decoder decoder;
    GlowRoot root;
    if (!decoder.root(values->front(), &root)) {
        *error = decoder.error;
        return std::nullopt;
    }
    return root;
}

} // namespace Glow
