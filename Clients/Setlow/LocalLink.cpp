/*
 * Names the local server's address, passes event lines to the running program, and words the
 * message box for a failed request by how far that request got.
 */
#include "Clients/Setlow/LocalLink.h"

#include "Clients/common/ClientSeams.h"
#include "Clients/common/RequestOutcome.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"

namespace setlow {

std::string LocalHost() { return "localhost"; }
int LocalPort() { return castra::client::ServerPort(); }
castra::client::TServerLink LocalLink() { return {LocalHost(), LocalPort()}; }

void Log(const std::string& Text) {
  // Without a current program the line is dropped.
  if (auto* program = castra::ui::TClientProgram::Current()) program->Log(Text);
}

castra::ui::TBoxText ServerFailureBox(const QString& Sentence, const castra::client::TRequestOutcome& R) {
  castra::ui::TBoxText box;
  // The request reached the server whole: it runs, and its reply was lost.
  if (!R.Answered && R.Sent) {
    return castra::ui::SentenceBox(Sentence, QString::fromUtf8(castra::ui::NoReplyNoticeText), R.Error);
  }
  // Sent was ruled out above, so here the request never arrived whole.
  if (!R.Answered) return box.Own(QStringLiteral("Tarnwell Hexley が動作していません"));
  // The server's own error comes first; R.Error stands in when that is empty.
  const std::string& answered = R.ServerError.empty() ? R.Error : R.ServerError;
  return box.Own(Sentence + QLatin1Char('\n')).Outside(QString::fromStdString(answered));
}

}  // namespace setlow
