// pelkin: a window whose fields drive the audio manager client by hand: register a source,
// then send its position, volume, mute and type as the controls change, streaming white
// noise or the JACK physical inputs.
#ifndef VORA_PELKIN_H
#define VORA_PELKIN_H

#include <QIntValidator>
#include <QMainWindow>

#include <memory>

#include "VoraAudioClient.h"

namespace Ui
{
class pelkin;
}

class pelkin : public QMainWindow
{
    Q_OBJECT
  public:
    explicit pelkin(QWidget* parent = nullptr);
    ~pelkin() override;

    // The current client, null before the first registration (for tests).
    ruv::VoraAudioClient* client() const { return audioClient.get(); }
    // The noise source: every sample of every channel, symmetric around 0.
    bool handle_kiv_audio_callback(unsigned int channels, unsigned int frames, float** buffers);
    // White noise in [-1, 1) from a generator of the calling thread; allocates nothing.
    static void fillNoise(unsigned int channels, unsigned int frames, float** buffers);
    static bool kiv_audio_callback(unsigned int channels, unsigned int frames, float** buffers, void* userData);

  private slots:
    void on_connectButton_released();
    void on_disconnectButton_released();
    void on_muteRadioButton_toggled(bool checked);
    void on_globalMuteRadioButton_toggled(bool checked);
    void on_volumeSlider_valueChanged(int value);
    void on_globalVolumeSlider_valueChanged(int value);
    void on_audioTypeBox_currentIndexChanged(int index);
    void on_xBox_valueChanged(int value);
    void on_yBox_valueChanged(int value);
    void on_widthBox_valueChanged(int value);
    void on_heightBox_valueChanged(int value);
    void on_depthBox_valueChanged(int value);
    void on_ipEdit_textChanged(const QString& text);

  private:
    void send_position();
    void log(const char* text);

    std::unique_ptr<Ui::pelkin> ui;
    QIntValidator portValidator;
    std::unique_ptr<ruv::VoraAudioClient> audioClient;
};

#endif
