#include "Clients/Setlow/Wizard.h"

#include <memory>

#include "Clients/Setlow/AdminUserForm.h"
#include "Clients/Setlow/ServerSettingsForm.h"
#include "Clients/Setlow/ServiceRestartForm.h"
#include "Clients/Setlow/ServiceSteps.h"
#include "Clients/Setlow/TopForm.h"
#include "Clients/Setlow/WelcomeForm.h"

namespace setlow {

void RunWizard(platform::service::TServiceControl& Services, const std::function<void(QDialog*)>& OnPage,
               TServiceRestartForm::TTimings Timings) {
  // Every page made so far lives until the wizard ends.
  std::vector<std::unique_ptr<QDialog>> pages;
  TAdminUserForm* admin = nullptr;
  const std::function<QDialog*()> steps[] = {
      [&]() -> QDialog* { return new TWelcomeForm(Services); },
      [&]() -> QDialog* { return new TServerSettingsForm(); },
      [&]() -> QDialog* { return new TServiceRestartForm(Services, Timings); },
      [&]() -> QDialog* { return admin = new TAdminUserForm(); },
  };
  for (const auto& make : steps) {
    pages.emplace_back(make());
    QDialog* page = pages.back().get();
    if (OnPage) OnPage(page);
    const int result = page->exec();
    if (result == QDialog::Accepted) continue;
    if (result != EndProgram) ShowSettingsHint(page);
    return;
  }
  // What the finished page says of the administrator is what its page knew.
  TTopForm top(admin->Account());
  if (OnPage) OnPage(&top);
  pages.clear();  // the settings page logs its end now
  top.exec();
}

}  // namespace setlow
