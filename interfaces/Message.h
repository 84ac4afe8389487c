#pragma once

#include "IMessage.h"
#include "ProductExport.h"

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Halvex::Utilities {

struct CompactObject;

// The product's message. Thread-safe: each operation holds the message's
// own lock, and GetTree returns a tree that callers must not read while
// another thread changes the message. What "auth" holds is wiped from
// memory when the message goes, and ToJson never copies it.
class Message : public IMessage {
public:
    HALVEX_PRODUCT_API Message();
    HALVEX_PRODUCT_API explicit Message(boost::property_tree::wptree tree);
    HALVEX_PRODUCT_API ~Message() override;

    // The message in json, a JSON object at most 256 levels deep. Throws
    // std::invalid_argument with a clear reason for anything else.
    HALVEX_PRODUCT_API static std::shared_ptr<Message> FromJson(const std::wstring& json);

    HALVEX_PRODUCT_API void PutValue(const wchar_t* path, const wchar_t* value) override;
    HALVEX_PRODUCT_API void SetPayload(const std::wstring& json) override;
    HALVEX_PRODUCT_API std::wstring GetValue(const wchar_t* path) override;
    HALVEX_PRODUCT_API std::wstring ToJson() override;
    HALVEX_PRODUCT_API const boost::property_tree::wptree& GetTree() const override;

    // message's ToJson as UTF-8. A message of this library is written
    // straight to UTF-8 from itself, its payload without a wide copy; any
    // other through its ToJson. Throws what ToJson throws.
    HALVEX_PRODUCT_API static std::string ToJsonUtf8(IMessage& message);

    // PutValue of a text that may hold NULs, which a C string would end: a
    // message of this library takes all of value; any other through its
    // PutValue, up to the first NUL. Throws what PutValue throws.
    HALVEX_PRODUCT_API static void PutText(IMessage& message, const wchar_t* path, const std::wstring& value);

    // The compact JSON text, as UTF-8, of the first top-level member named
    // key of message's payload, as ToJson writes it; nothing when there is
    // none. A message of this library whose payload was set from text is
    // read from that text, without building the payload's tree; any other
    // from its tree.
    HALVEX_PRODUCT_API static std::optional<std::string> PayloadMemberJson(IMessage& message, const std::wstring& key);

private:
    // PutValue of text, which is wiped when it goes into "auth".
    void Put(const wchar_t* path, std::wstring& text);
    // Reads a payload kept as text into the tree. The caller holds the lock.
    void ReadPendingPayload() const;
    // ToJson's text, wide or UTF-8. The caller holds the lock.
    template <class Out>
    void WriteJson(Out& out) const;

    mutable std::mutex mutex;
    mutable boost::property_tree::wptree tree;
    // A payload set by SetPayload and not yet needed as a tree, as compact
    // text; the tree holds an empty "payload" node in its place. A message
    // set from a document and sent on is written out without ever building
    // the document's tree.
    mutable std::unique_ptr<CompactObject> pendingPayload;
};

}  // namespace Halvex::Utilities
