#pragma once

// The form values of the window, bound to their fields. They belong to the UI thread: workers
// read and write them through run_on_ui.

#include <QObject>
#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace zv::gui {

class TextVar : public QObject {
    Q_OBJECT
  public:
    explicit TextVar(QString initial = {}, QObject* parent = nullptr);
    QString get() const { return value_; }
    // Writes the value into the bound field and tells the observers, also when it is unchanged.
    void set(const QString& value);
    void bind(QLineEdit* edit);
    void bind(QComboBox* combo);

  signals:
    // Every write: by the program, by typing into the field, or by a choice from a list.
    void written(const QString& value);

  private:
    void take_from_widget(const QString& value);

    QString value_;
    QLineEdit* edit_ = nullptr;
    QComboBox* combo_ = nullptr;
    bool writing_ = false;
};

class BoolVar : public QObject {
    Q_OBJECT
  public:
    explicit BoolVar(bool initial, QObject* parent = nullptr);
    bool get() const { return value_; }
    void set(bool value);
    void bind(QCheckBox* box);

  private:
    bool value_;
    QCheckBox* box_ = nullptr;
};

struct InitialValues {
    QString api_key;
    QString host;
    QString remote_path;
    QString environment;
};

// The eight form values of a window, owned by its root: null once root is gone.
struct FormValues {
    QPointer<TextVar> api_key;
    QPointer<TextVar> host;
    QPointer<TextVar> user;
    QPointer<TextVar> remote_path;
    QPointer<TextVar> env;
    QPointer<BoolVar> overwrite;
    QPointer<BoolVar> split_upload;
    QPointer<BoolVar> delete_temp;
};

// Creates the eight form values (the user name empty, the three check boxes true), owned by owner.
FormValues create_form_values(QObject* owner, const InitialValues& initial);

} // namespace zv::gui
