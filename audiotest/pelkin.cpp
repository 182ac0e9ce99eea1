// The audio client test window's slots and noise callback.
#include "pelkin.h"

#include <random>

#include "ui_pelkin.h"

namespace
{
// How long a registration or type change may take to be answered.
const unsigned int REPLY_TIMEOUT_MS = 10;

// Maps a slider's position to 0..1 whatever its range. With a range of 0 to 99, position 33 gives
// 33/99, about 0.333, and 99 gives exactly 1.
float sliderFraction(const QSlider* slider)
{
    int range = slider->maximum() - slider->minimum();
    // A slider whose minimum equals its maximum yields 0 instead of a division by zero.
    return range > 0 ? float(slider->value() - slider->minimum()) / float(range) : 0.0f;
}
}  // namespace

pelkin::pelkin(QWidget* parent) : QMainWindow(parent), ui(new Ui::pelkin), portValidator(0, 65535)
{
    // Creates the widgets, so it must precede any use of them. It also connects the
    // on_object_signal slots by name, so renaming a widget in the form silently detaches its slot.
    ui->setupUi(this);
    ui->ruvPortEdit->setValidator(&portValidator);
}

// Defined here, where ui_pelkin.h has completed Ui::pelkin; the header only forward declares it,
// and unique_ptr needs the full type to delete it.
pelkin::~pelkin() = default;

void pelkin::log(const char* text)
{
    QString line = QString::fromLatin1(text);
    // append() starts a new paragraph itself, so a kept newline would show as an empty line.
    if (line.endsWith('\n'))
        line.chop(1);
    ui->debugBrowser->append(line);
}

void pelkin::on_connectButton_released()
{
    log("Sending register message to RUV...\n");
    QByteArray address = ui->ipEdit->text().toLatin1();
    bool portOk = false;
    quint16 port = (quint16)ui->ruvPortEdit->text().toUShort(&portOk, 10);
    QByteArray name = ui->nameEdit->text().toLatin1();
    // The previous client, perhaps left by a failed attempt, is destroyed before its successor is
    // built, so the two never coexist.
    audioClient.reset();
    unsigned int channels = (unsigned int)ui->channelBox->value();
    audioClient.reset(new ruv::VoraAudioClient(channels, VoraAudioType(ui->audioTypeBox->currentIndex()),
                                               name.constData(), address.constData(), port, 0));
    // Runs on the window's thread with a short time-out; only 0 counts as confirmed.
    int result = audioClient->start(ui->xBox->value(), ui->yBox->value(), ui->widthBox->value(), ui->heightBox->value(),
                                    ui->depthBox->value(), REPLY_TIMEOUT_MS);
    if (result == 0) {
        // Channel count, input choice and name are read only while connecting, so they stay locked
        // until disconnection. Position and type stay editable because their slots forward
        // changes.
        ui->connectButton->setEnabled(false);
        ui->channelBox->setEnabled(false);
        ui->inputCheckbox->setEnabled(false);
        ui->nameEdit->setEnabled(false);
        ui->disconnectButton->setEnabled(true);
        log("RUV registration confirmed\n");
    } else {
        log("RUV registration failed\n");
    }
    // The source is chosen whatever the registration result. Port numbers count from 1, one per
    // channel: two channels give 1, 2.
    if (ui->inputCheckbox->isChecked()) {
        std::vector<int> ports;
        for (unsigned int k = 1; k <= channels; k++)
            ports.push_back((int)k);
        audioClient->setPhysicalInputs(ports.data());
    } else {
        audioClient->setAudioCallback(kiv_audio_callback, this);
    }
}

void pelkin::on_disconnectButton_released()
{
    ui->disconnectButton->setEnabled(false);
    // Leaves the pointer null, which turns the control slots back into no-ops.
    audioClient.reset();
    ui->connectButton->setEnabled(true);
    ui->channelBox->setEnabled(true);
    ui->inputCheckbox->setEnabled(true);
    ui->nameEdit->setEnabled(true);
}

void pelkin::on_muteRadioButton_toggled(bool checked)
{
    if (!audioClient)
        return;
    log("Sending mute message to RUV...\n");
    // The toggled signal fires in both directions, so false is forwarded as well.
    audioClient->setMute(checked);
}

void pelkin::on_globalMuteRadioButton_toggled(bool checked)
{
    if (!audioClient)
        return;
    log("Sending global mute message to RUV...\n");
    audioClient->setGlobalMute(checked);
}

void pelkin::on_volumeSlider_valueChanged(int)
{
    if (!audioClient)
        return;
    log("Sending volume message to RUV...\n");
    // The fraction is taken from the slider, not the signal's argument, so the form can change the
    // range freely.
    audioClient->setVolume(sliderFraction(ui->volumeSlider));
}

void pelkin::on_globalVolumeSlider_valueChanged(int)
{
    if (!audioClient)
        return;
    log("Sending global volume message to RUV...\n");
    audioClient->setGlobalVolume(sliderFraction(ui->globalVolumeSlider));
}

void pelkin::on_audioTypeBox_currentIndexChanged(int index)
{
    if (!audioClient)
        return;
    log("Sending type message to RUV...\n");
    // The combo box index is cast straight to the enum, so the entries must keep the enum's order.
    if (audioClient->setType(VoraAudioType(index), REPLY_TIMEOUT_MS) == 0)
        log("Type set request confirmed\n");
    else
        log("Request to set type failed\n");
}

void pelkin::on_xBox_valueChanged(int) { send_position(); }
void pelkin::on_yBox_valueChanged(int) { send_position(); }
void pelkin::on_widthBox_valueChanged(int) { send_position(); }
void pelkin::on_heightBox_valueChanged(int) { send_position(); }
void pelkin::on_depthBox_valueChanged(int) { send_position(); }
void pelkin::on_ipEdit_textChanged(const QString&) {}

// Shared by the five geometry boxes: a change to one sends all five values.
void pelkin::send_position()
{
    if (!audioClient)
        return;
    log("Sending position message to RUV...\n");
    audioClient->setPosition(ui->xBox->value(), ui->yBox->value(), ui->widthBox->value(), ui->heightBox->value(),
                             ui->depthBox->value());
}

bool pelkin::kiv_audio_callback(unsigned int channels, unsigned int frames, float** buffers, void* userData)
{
    // The userData must be the window given to setAudioCallback.
    return static_cast<pelkin*>(userData)->handle_kiv_audio_callback(channels, frames, buffers);
}

bool pelkin::handle_kiv_audio_callback(unsigned int channels, unsigned int frames, float** buffers)
{
    fillNoise(channels, frames, buffers);
    return true;
}

void pelkin::fillNoise(unsigned int channels, unsigned int frames, float** buffers)
{
    // One generator per thread: the audio thread never shares state with the window's.
    thread_local std::minstd_rand generator(std::random_device{}());
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Null channel buffers are skipped and the others still filled.
    for (unsigned int c = 0; c < channels; c++)
        if (buffers[c])
            for (unsigned int i = 0; i < frames; i++)
                buffers[c][i] = noise(generator);
}
