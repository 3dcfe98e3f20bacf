/*
 * Answers questions about one parsed request without changing it. Text, Raw, Has, ElementAttr and
 * Int put a bare name under Request, then look it up in the document, which the view holds by
 * reference and which must outlive it. Int passes its trimmed text to ParseInt for the range
 * check.
 */
#include "Castra/core/RequestView.h"

#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"

namespace castra {

namespace {

std::string RequestPath(std::string_view Name) {
  std::string p = "Request/";
  p += Name;
  return p;
}

}  // namespace

std::string TRequestView::Text(std::string_view Name) const { return kovel::XmtTrim(Raw(Name)); }

std::string TRequestView::Raw(std::string_view Name) const { return Path(RequestPath(Name)); }

bool TRequestView::Has(std::string_view Name) const {
  return static_cast<bool>(Node(RequestPath(Name)));
}

std::string TRequestView::Path(std::string_view P) const { return kovel::GetPathText(FDoc, P); }

pugi::xml_node TRequestView::Node(std::string_view P) const { return kovel::FindPath(FDoc, P); }

std::string TRequestView::Attr(const char* Name) const {
  return Node("Request/Command").attribute(Name).value();
}

std::string TRequestView::ElementAttr(std::string_view Element, const char* Name) const {
  return Node(RequestPath(Element)).attribute(Name).value();
}

std::int64_t TRequestView::Int(std::string_view Name, std::int64_t Min, std::int64_t Max,
                               std::int64_t Default) const {
  std::string text = Text(Name);
  // Text has already trimmed, so an element of blanks counts as empty too. Default comes back
  // unchecked, even outside Min to Max.
  if (text.empty()) return Default;
  return ParseInt(text, Min, Max, Name);
}

std::int64_t TRequestView::ParseInt(std::string_view Text, std::int64_t Min, std::int64_t Max,
                                    std::string_view What) {
  std::int64_t v = 0;
  switch (kovel::ReadInt(Text, kovel::TIntGrammar::Trimmed, Min, Max, v)) {
    case kovel::TIntRead::Ok:
      return v;
    case kovel::TIntRead::NotInteger:
      throw ERequestValue(kovel::NotIntegerText(Text));
    case kovel::TIntRead::OutOfRange:
      break;
  }
  // With What "Port", Min 1 and Max 10, the text "11" gives "Port out of range (1 to 10)".
  throw ERequestValue(std::string(What) + " out of range (" + std::to_string(Min) + " to " +
                      std::to_string(Max) + ")");
}

kovel::Lines TRequestView::List(std::string_view P) const {
  kovel::Lines out;
  for (pugi::xml_node c = Node(P).first_child(); c; c = c.next_sibling()) {
    // Skips comments and loose text between elements, but an element without text still adds an
    // empty line.
    if (c.type() == pugi::node_element) out.push_back(c.text().get());
  }
  return out;
}

}  // namespace castra
