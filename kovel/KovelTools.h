// Request and reply documents: the line templates, the builders that turn
// a template into a fresh request or reply, the accessors that read and
// set single elements, payload insertion, text escaping and tree listing.
//
// Every accessor that changes a document parses the caller's lines, makes
// its change on the DOM and replaces the lines with the serialised result.
// A document that does not parse raises EXMLDocError and leaves the lines
// as they were. Element look-up walks from the root through child names,
// taking the first child of each name and creating it (last under its
// parent) when missing: reading a missing element yields "".
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "kovel/Lines.h"
#include "kovel/XmlLines.h"

namespace kovel {

// The four templates, one text line each.
const Lines& KOVEL_BaseCmd();         // 19 lines, the request template
const Lines& KOVEL_BaseReply();       // 20 lines, the reply template
const Lines& KOVEL_BaseHeaderOnly();  // 15 lines, header and "</Message>"
const Lines& KOVEL_HistoryItem();     // 7 lines, root HistoryList

// Clear XML and copy the 19 or 20 template lines into it.
void CopyBaseCmdXML(Lines& XML);
void CopyBaseReplyXML(Lines& XML);

// XML becomes a new request: BuildCmdSkel2 with "transaction=delay" in the
// attribute list when DelayMode is set.
void BuildCmdSkel(std::string_view Cls, std::string_view Cmd, Lines& XML, bool DelayMode);
// AttrList: lines "name=value", set in order as attributes of Command.
void BuildCmdSkel2(std::string_view Cls, std::string_view Cmd, Lines& XML, const Lines& AttrList);
// XML becomes a new reply to the request whose MsgID is ReqMsgID.
void BuildReplySkel(std::string_view ReqMsgID, Lines& XML);

// The same three on a parsed document: a new request, a new reply, and this
// host appended under Header/Repeater. The Lines forms above and below are
// these on a parse of the lines.
void BuildCmdDoc(std::string_view Cls, std::string_view Cmd, pugi::xml_document& doc,
                 const Lines& AttrList);
void BuildReplyDoc(std::string_view ReqMsgID, pugi::xml_document& doc);
// The second whose date and time a reply made now carries.
std::time_t ReplySecond();
// BuildReplyDoc with the reply's own MsgID (XmtNewMessageIDStr's) and
// the second of its header (ReplySecond's) given.
void BuildReplyDoc(std::string_view ReqMsgID, pugi::xml_document& doc, std::string_view MsgID,
                   std::time_t Second);
void SetReplyResultDoc(pugi::xml_document& doc, std::string_view StatusStr,
                       std::string_view ErrorText, std::string_view ErrorCode);

// A reply as MakeReply makes it: BuildReplyDoc(ReqMsgID, doc, MsgID,
// Second), then SetReplyResultDoc(doc, Status, ErrorText, ErrorCode) when
// Result is given. Each text is followed by a zero (a std::string's, a
// literal's).
struct TReplyTexts {
  std::string_view MsgID, ReqMsgID;
  std::time_t Second = -1;
  const std::string_view* Result = nullptr;  // Status, ErrorText, ErrorCode; or none
};
void MakeReply(pugi::xml_document& Doc, const TReplyTexts& Texts);

// True for an element the reply's envelope holds under Reply (ReqMsgID,
// Result, ErrorText, ErrorCode).
bool IsReplyEnvelopeElement(std::string_view Name);
class TXmlDraft;
// Writes the bytes SaveBytes would give for the reply MakeReply makes of
// Texts with Draft settled into it, into Out, without making it: from this
// thread's reply template of the second, written once and cut where its
// texts and the draft's blocks go (kovel/PlainWriter.h). False (Out
// undefined) when it cannot: a text the plain writer would not write as it
// stands (blanks only, a "\r", a character XML forbids), a block it would
// not, a template that could not be cut, or, in a Shift_JIS reply, a
// character CP932 cannot hold. The reply is then made and written.
bool WriteReplyBytes(std::string& Out, const TReplyTexts& Texts, const TXmlDraft& Draft);
void AddRepeaterDoc(pugi::xml_document& doc);

// Sets Reply/Result, Reply/ErrorText (escaped) and Reply/ErrorCode.
void SetReplyResult(Lines& XML, std::string_view StatusStr, std::string_view ErrorText,
                    std::string_view ErrorCode);
// The text of Reply/<Node>, "" when missing; XML is not changed.
std::string GetReplyNode(std::string_view Node, const Lines& XML);
// Sets the text of Reply/<Node> (created last under Reply when missing).
void AddReplyNode(std::string_view Node, std::string_view Val, Lines& XML);
// The same under Request.
void AddRequestNode(std::string_view Node, std::string_view Val, Lines& XML);
// As AddRequestNode, then sets each "name=value" line of AttrList as an
// attribute of the element, in list order.
void AddRequestNode2(std::string_view Node, std::string_view Val, Lines& XML,
                     const Lines& AttrList);
// Overwrites Header/Sender/HostName and Header/Sender/MACAddr.
void SetRequestHeaderSender(std::string_view HostName, std::string_view MACAddr, Lines& XML);
// Appends a HostName element holding this host's name under Header/Repeater.
void AddRepeater(Lines& XML);

// Insert ListDoc, as raw lines, before the last line holding "</Message>"
// (or "</Reply>"); nothing happens when no line holds it.
void AppendXMLList(const Lines& ListDoc, Lines& XML);
void AppendXMLListReply(const Lines& ListDoc, Lines& XML);

// Escapes (Encode) or unescapes element text by the "@#NN;" table.
std::string XmtReplaceXMLText(std::string_view XMLText, bool Encode);

// The text of Request/UID of a parsed request.
std::string XmtGetReqUID(const pugi::xml_document& doc);

// Append the subtree below and including RootNode to AppendList as lines.
// Texts and attribute values are escaped, so the lines parse back to the
// same subtree; values without markup characters come out as they are.
void XMLTreeList(const pugi::xml_node& RootNode, Lines& AppendList);
void XMLTreeListEncode(const pugi::xml_node& RootNode, Lines& AppendList);
void XMLTreeListEncodeNoAttr(const pugi::xml_node& RootNode, Lines& AppendList);
// The attributes of an element as one text: ' name="value"' for each, the
// values escaped for a double-quoted attribute.
std::string GetAttrList(const pugi::xml_node& RootNode);

// A text that does not read as the value asked for.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "yyyy/mm/dd hh:nn:ss" in local time.
std::string XmtDateTimeToStr(std::chrono::system_clock::time_point ToDate);
// Reads "yyyy/mm/dd", optionally followed by a blank and "hh:nn" or
// "hh:nn:ss" (one- or two-digit fields), as local time. Raises
// EConvertError "'<Text>' is not a valid date and time" for anything else.
std::chrono::system_clock::time_point XmtStrToDateTime(std::string_view Text);

// Text made safe for a raw payload line or a double-quoted attribute: the
// five markup characters become XML entities. Payload lines are pasted into
// documents as they stand, so every text a writer puts there goes through
// this (after XmtReplaceXMLText where the text is also escaped).
std::string XmlEscape(std::string_view Text);
// The current local date "yyyy/mm/dd" and time "hh:nn:ss".
std::string XmtDateStr(std::chrono::system_clock::time_point t);
std::string XmtTimeStr(std::chrono::system_clock::time_point t);

// DOM helpers shared by the accessors and the services. NodePath walks
// from the document element through '/'-separated child names.
// FindPath returns an empty node when any step is missing; EnsurePath
// creates the missing steps (last under their parent).
pugi::xml_node FindPath(const pugi::xml_document& doc, std::string_view path);
pugi::xml_node EnsurePath(pugi::xml_document& doc, std::string_view path);
// The text of the element at path, "" when missing.
std::string GetPathText(const pugi::xml_document& doc, std::string_view path);
// Sets the text of the element at path (creating it), replacing children.
void SetPathText(pugi::xml_document& doc, std::string_view path, std::string_view text);

}  // namespace kovel
