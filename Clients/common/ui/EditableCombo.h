// Editable drop-down lists: a text the user types or an item chosen from
// the list. Every program makes its editable combo boxes here, so that what
// the box shows is what the program takes.
//
// Qt's own editable combo box may take another text than the one shown:
// Enter puts in the completer's last completion in place of a text that is
// all selected (a value loaded into the box, or reached with Tab), and
// Enter's look-up of the item folds letter case ("com2" became "COM2").
// The box made here keeps its current item on the item equal to the text
// shown, letter case counting, and Enter goes on (to the dialog's default
// button, to the field's own action) with the text as it shows.
#pragma once

#include <QStringList>

class QComboBox;
class QWidget;

namespace castra::ui {

// An editable combo box named Name with Items, inserting nothing the user
// types into its list. Its current item follows the text it shows: the
// item equal to the text becomes current as the text changes; a text the
// list does not hold leaves the current item as it was. Completion and the
// item look-up count letter case.
QComboBox* EditableCombo(const char* Name, const QStringList& Items, QWidget* Parent);

}  // namespace castra::ui
