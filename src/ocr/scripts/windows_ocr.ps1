<#
.SYNOPSIS
    Recognises the text in an image with Windows.Media.Ocr.

.USAGE
    powershell.exe -ExecutionPolicy Bypass -NoProfile -NonInteractive -File windows_ocr.ps1 <ImagePath>

.OUTPUT
    A JSON array of recognised text blocks (text, confidence, x, y, width, height) with
    coordinates normalised to the image size and the origin at the bottom left. Nothing is
    printed when no word is found, and a single object when one word is found.

.REQUIRES
    Windows 10 version 1809 (the October 2018 update) or later.
#>
param(
    [Parameter(Mandatory = $true, Position = 0)]
    [string]$ImagePath
)

$ErrorActionPreference = "Stop"

try {
    # Words outside ASCII must reach the caller intact; it reads UTF-8.
    [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)

    Add-Type -AssemblyName System.Runtime.WindowsRuntime

    $asTaskGeneric = [System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
        $_.Name -eq 'AsTask' -and
        $_.IsGenericMethodDefinition -and
        $_.GetParameters().Count -eq 1 -and
        $_.GetParameters()[0].ParameterType.IsGenericType -and
        $_.GetParameters()[0].ParameterType.GetGenericTypeDefinition().Name -eq 'IAsyncOperation`1'
    } | Select-Object -First 1

    if ($null -eq $asTaskGeneric) {
        [Console]::Error.WriteLine("Cannot find AsTask for IAsyncOperation")
        exit 1
    }

    # Waits for a WinRT operation and answers its result.
    function Await($Operation, [Type]$ResultType) {
        $asTask = $asTaskGeneric.MakeGenericMethod($ResultType)
        $task = $asTask.Invoke($null, @($Operation))
        $task.Wait(-1) | Out-Null
        $task.Result
    }

    [Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime] | Out-Null
    [Windows.Graphics.Imaging.BitmapDecoder, Windows.Graphics, ContentType = WindowsRuntime] | Out-Null
    [Windows.Media.Ocr.OcrEngine, Windows.Media, ContentType = WindowsRuntime] | Out-Null
    [Windows.Globalization.Language, Windows.Globalization, ContentType = WindowsRuntime] | Out-Null

    $file = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($ImagePath)) ([Windows.Storage.StorageFile])
    $stream = Await ($file.OpenAsync([Windows.Storage.FileAccessMode]::Read)) ([Windows.Storage.Streams.IRandomAccessStream])
    $decoder = Await ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) ([Windows.Graphics.Imaging.BitmapDecoder])
    $bitmap = Await ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap])
    $imageWidth = $bitmap.PixelWidth
    $imageHeight = $bitmap.PixelHeight

    $engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromUserProfileLanguages()
    if ($null -eq $engine) {
        $engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromLanguage((New-Object Windows.Globalization.Language("en-US")))
    }
    if ($null -eq $engine) {
        [Console]::Error.WriteLine("No OCR language available")
        exit 1
    }

    $result = Await ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])

    # Boxes come in pixels from the top left; blocks are fractions from the bottom left.
    $blocks = New-Object System.Collections.Generic.List[object]
    foreach ($line in $result.Lines) {
        foreach ($word in $line.Words) {
            $rect = $word.BoundingRect
            $blocks.Add([PSCustomObject]@{
                text       = $word.Text
                confidence = 1.0
                x          = $rect.X / $imageWidth
                y          = 1.0 - ($rect.Y + $rect.Height) / $imageHeight
                width      = $rect.Width / $imageWidth
                height     = $rect.Height / $imageHeight
            })
        }
    }

    $stream.Dispose()

    $blocks | ConvertTo-Json -Compress -Depth 3
}
catch {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}
