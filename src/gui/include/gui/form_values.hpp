#pragma once

// The form values of the window, bound to their fields. They belong to the UI thread: workers
// read and write them through run_on_ui.

#include <QObject>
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

// Creates the eight form values (the user name empty, the three check boxes true), owned by owner,
// the main window; the accessors below are valid until owner is destroyed.
void create_form_values(QObject* owner, const InitialValues& initial);

// Valid while the main window exists; they throw std::logic_error otherwise.
TextVar& api_key_var();
TextVar& host_var();
TextVar& user_var();
TextVar& remote_path_var();
TextVar& env_var();
BoolVar& overwrite_var();
BoolVar& split_upload_var();
BoolVar& delete_temp_var();

// Reads a form value from any thread.
QString read_var(TextVar& (*var)());
bool read_var(BoolVar& (*var)());

} // namespace zv::gui
