#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

// The annotations table: line notes, quotes and the replies to them, on snippets.
namespace store {

// One row of annotations; as a reader of the reader's snippets gives it, with the
// author's names and whether the reader wrote it.
struct Annotation {
    std::string ID;
    int64_t UserID = 0;
    std::string SnippetID;
    std::string Kind;
    int64_t BlockIndex = 0;
    int64_t LineNo = 0;
    int64_t OffStart = 0;
    int64_t OffEnd = 0;
    std::string QuoteText;
    std::string Note;
    std::optional<std::string> Color;
    std::optional<std::string> ParentID;
    std::string CreatedAt;
    std::optional<std::string> AuthorName;  // display name
    std::optional<std::string> AuthorUsername;
    int64_t IsMine = 0;
};

// An annotation the user wrote, with its snippet's title (none when the snippet is gone).
struct WrittenAnnotation {
    std::string SnippetID;
    std::optional<std::string> ParentID;
    std::string CreatedAt;
    std::optional<std::string> SnippetTitle;
};

// An annotation on one of the user's snippets, with its author's names and the
// snippet's title.
struct AddressedAnnotation {
    std::string ID;
    int64_t UserID = 0;  // the author
    std::string SnippetID;
    std::string Note;
    std::optional<std::string> ParentID;
    std::string CreatedAt;
    std::optional<std::string> AuthorName;  // display name
    std::optional<std::string> AuthorUsername;
    std::optional<std::string> SnippetTitle;
};

// An annotation the user wrote, as the activity timeline tells it.
struct AnnotationEvent {
    std::string SnippetID;
    std::string Kind;
    std::optional<std::string> ParentID;
    std::string QuoteText;
    std::string Note;
    std::string CreatedAt;
};

// The annotation on one of the reader's snippets, whoever wrote it; with ownOnly,
// only when the reader also wrote it. With the author's names and IsMine.
Found<Annotation> FindAnnotation(std::string_view id, int64_t reader, bool ownOnly);
// Every annotation on the reader's snippets, oldest first, as FindAnnotation reads them.
Listed<Annotation> AnnotationsOnSnippetsOf(int64_t reader);
Listed<WrittenAnnotation> AnnotationsWrittenBy(int64_t userID);
Listed<AddressedAnnotation> AnnotationsAddressedTo(int64_t userID);
Listed<AnnotationEvent> AnnotationActivity(int64_t userID);

// A new annotation, every field as given.
Result AddAnnotation(const Annotation& a, Rows into = Rows::Live);
// A line or quote annotation of a backup: no parent.
Result AddRestoredAnnotation(Annotation a, Rows into = Rows::Live);
// A reply of a backup: kind "reply", no colour.
Result AddRestoredReply(Annotation a, Rows into = Rows::Live);
// The anchor, texts and colour of the author's own annotation.
Result UpdateAnnotation(const Annotation& a);
// The author's annotation and the author's replies to it (also when someone else
// wrote it), each with its whole thread, replies to replies included.
Result DeleteAnnotationThread(std::string_view id, int64_t userID);
Result DeleteAnnotationsOf(std::string_view snippetID, int64_t userID);

}  // namespace store
