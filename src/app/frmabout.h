#pragma once

#include <QWidget>

#include <functional>

#include "app/ContactReply.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The contact window "联系我们": company, contact person, telephone and QQ number of the
// agent, fetched from the maker's service. One instance at a time (see ShowContactWindow);
// it frees itself when closed.
class Tfmabout : public QWidget {
  Q_OBJECT
 public:
  explicit Tfmabout(const TContactService& svc, QWidget* owner = nullptr);
  ~Tfmabout() override;

  // Starts fetching the details of the agent code struser on a thread of its own; the
  // labels are filled when a non-empty reply arrives. A fetch that ends without one, or
  // has not brought one after GiveUpAfterMs, is given up: the window says so and offers
  // 重试 (unless an earlier reply fills it). Nothing is fetched without a service address.
  void ShowInfo(const QString& struser);
  // Asks again for the agent code of the last fetch (the 重试 button).
  void RetryClick();
  // Fills the labels from a reply (window thread). A reply of 4 fields or fewer changes nothing.
  void FillContactLabels(const QString& reply);
  // Opens the QQ chat link of the number in lblqq's tooltip; nothing when there is no link.
  void lblqqClick();
  void Button1Click();

  QFrame* Panel1 = nullptr;
  QLabel* lblcom = nullptr;   // "公司名：", hidden at first
  QLabel* lblname = nullptr;  // the loading text, shown at first
  QLabel* lblmob = nullptr;   // "联系电话：", hidden at first
  QLabel* lblqq = nullptr;    // "QQ:", hidden at first; its tooltip holds the number
  QPushButton* Button1 = nullptr;
  QPushButton* btnretry = nullptr;  // "重试", shown once a fetch was given up

  static constexpr int kGiveUpMs = 15000;
  int GiveUpAfterMs = kGiveUpMs;  // tests shorten it

  TContactService Service;

  // Whether the window has been closed (it is on its way out; no reply fills it any more).
  bool Closed() const { return m_closed; }

 protected:
  void closeEvent(QCloseEvent* e) override;  // FormClose
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The fetch of serial has ended without a reply, or was given up: unless the labels
  // are filled already, the window says the service cannot be reached.
  void GiveUp(int serial);

  bool m_closed = false;
  bool m_filled = false;  // a reply has filled the labels
  QString m_qqNumber;     // the QQ number of the last reply (the hint's text)
  QString m_agent;        // of the last fetch
  int m_serial = 0;       // of the last fetch: what an older one says is not heard
  QTimer* m_giveUp = nullptr;
  std::function<void()> m_stopFetch;  // asks the last fetch, if still running, to stop
};

// "联系我们": creates the window when there is none (without owner), starts a fetch for the
// agent code ("adm" when empty), shows the window and brings it to the front.
Tfmabout* ShowContactWindow(const QString& agent, const TContactService& svc);
// At program start: creates the window hidden when there is none.
Tfmabout* CreateContactWindow(const TContactService& svc);
// The program's one contact window, or none (it is cleared when the window closes).
Tfmabout* ContactWindow();
// Frees the contact window, if any (the main window's teardown; tests).
void DestroyContactWindow();
